#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <mutex>

// The core library's C interface, bound at run time. The library is opened
// by plain file name (the executable's run path finds it); each function is
// looked up on its first call. A missing library fails the constructor and a
// missing function fails its call, both with std::runtime_error.
//
// Text arguments are copied into NUL-terminated UTF-8 for the call; returned
// texts are copied before the next call can replace them.
class NativeLibrary
{
public:
    // "libclash.so", "libclash.dylib" or "libclash.dll".
    static QString defaultFileName();

    explicit NativeLibrary(const QString& fileName = defaultFileName());
    // Unloads the library, which stops its threads first.
    ~NativeLibrary();
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    void init_native_api_bridge(void* api);
    long long set_home_dir(const QString& dir);
    long long clash_init(const QString& dir);
    long long set_config(const QString& path);
    long long set_ext_controller(unsigned long long port);
    unsigned char parse_options();
    long long is_config_valid(const QString& path);
    QByteArray get_configs();
    long change_config_field(const QByteArray& json);
    QByteArray get_proxies();
    long change_proxy(const QString& group, const QString& node);
    void async_test_delay(const QString& node, const QString& url, long timeoutMs, long port);
    QByteArray get_traffic();
    // The report of the last is_config_valid, parse_options or PUT /configs
    // ({"errors": [...], "warnings": [...]}).
    QByteArray get_last_report();

private:
    enum Symbol {
        InitNativeApiBridge,
        SetHomeDir,
        ClashInit,
        SetConfig,
        SetExtController,
        ParseOptions,
        IsConfigValid,
        GetConfigs,
        ChangeConfigField,
        GetProxies,
        ChangeProxy,
        AsyncTestDelay,
        GetTraffic,
        GetLastReport,
        SymbolCount
    };

    template <typename Fn> Fn* function(Symbol symbol, const char* name)
    {
        return reinterpret_cast<Fn*>(lookup(symbol, name));
    }
    void* lookup(Symbol symbol, const char* name);

    void* m_handle = nullptr;
    std::mutex m_mutex; // calls may come from a worker thread (TUN switch)
    std::array<void*, SymbolCount> m_symbols{};
};
