/*
 * Changes the per-user proxy by reading the stored server string through WinINet, editing it with
 * ProxyServerList and writing it back together with the connection flags. Setting and cleaning
 * both start from the entries already stored. The coroutines contain no co_await, so the work is
 * done within the call, and a failed read or write ends the task with a std::runtime_error.
 */
#include "platform/windows/wininet_system_proxy.h"

#include "platform/windows/proxy_server_list.h"

#include <stdexcept>
#include <string>
#include <windows.h>
#include <wininet.h>

namespace {

std::runtime_error lastError(const char* what)
{
    return std::runtime_error(std::string(what) + " failed (error " +
                              std::to_string(GetLastError()) + ")");
}

// The current proxy server string of the default connection.
QString readProxyServer()
{
    INTERNET_PER_CONN_OPTIONW option{};
    option.dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof(list);
    list.pszConnection = nullptr;
    list.dwOptionCount = 1;
    list.pOptions = &option;
    DWORD size = sizeof(list);
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
        throw lastError("reading the Windows proxy setting");
    QString server;
    // WinINet allocates the returned string and the caller must release it with GlobalFree, so it
    // is copied into a QString first. A null pointer yields an empty string.
    if (option.Value.pszValue) {
        server = QString::fromWCharArray(option.Value.pszValue);
        GlobalFree(option.Value.pszValue);
    }
    return server;
}

void writeProxy(DWORD flags, const QString& server)
{
    // The option takes a writable wide-string pointer, so this local copy has to stay alive until
    // InternetSetOptionW returns.
    std::wstring serverText = server.toStdWString();
    INTERNET_PER_CONN_OPTIONW options[2]{};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = flags;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[1].Value.pszValue = serverText.data();
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof(list);
    list.pszConnection = nullptr;
    list.dwOptionCount = 2;
    list.pOptions = options;
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list)))
        throw lastError("changing the Windows proxy setting");
    // The write has succeeded by now, so the results of these two notices are not checked.
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

} // namespace

QCoro::Task<void> WinInetSystemProxy::setProxy(Kind kind, QString host, int port)
{
    requireValidProxyTarget(host, port);
    const QString server = ProxyServerList::withEntry(readProxyServer(), kind, host, port);
    // The flags replace the stored ones as a whole: automatic detection or a configuration script
    // is switched off by the same write.
    writeProxy(PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, server);
    co_return;
}

QCoro::Task<void> WinInetSystemProxy::cleanProxy()
{
    // Direct connections only: no proxy, no automatic configuration script.
    writeProxy(PROXY_TYPE_DIRECT, ProxyServerList::withoutLoopbackEntries(readProxyServer()));
    co_return;
}
