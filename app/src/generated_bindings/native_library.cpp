/*
 * Opens the core library and forwards each wrapper method to the C function of the same name. A
 * wrapper first turns its text arguments into local byte buffers, then gets the function's address
 * through lookup(), which asks the loader once and afterwards answers from m_symbols, and finally
 * makes the call. Text results pass through copyResult() so that callers own what they get. The
 * mutex guards the address table only: it is released before the core function runs, so calls into
 * the core are not serialised here.
 */
#include "generated_bindings/native_library.h"

#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace {

QByteArray nativeText(const QString& text)
{
    return text.toUtf8(); // QByteArray keeps a terminating NUL
}

// The non-const data() detaches a shared QByteArray, so a callee that writes through the char*
// cannot alter the caller's copy. The reference parameter demands a named buffer, which then
// outlives the call.
char* mutableData(QByteArray& bytes)
{
    return bytes.data();
}

// Copies up to the first NUL. A null pointer gives a null QByteArray, while an empty text gives an
// empty one that is not null.
QByteArray copyResult(const char* text)
{
    return text ? QByteArray(text) : QByteArray();
}

} // namespace

QString NativeLibrary::defaultFileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("libclash.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libclash.dylib");
#else
    return QStringLiteral("libclash.so");
#endif
}

// dlopen is called from this object file, which is linked into the
// executable, so the executable's own run path is searched.
NativeLibrary::NativeLibrary(const QString& fileName)
{
    // File names go to the loader in the local 8-bit encoding, unlike the UTF-8 used for the
    // core's own text arguments.
    const QByteArray name = fileName.toLocal8Bit();
    m_handle = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        // dlerror() clears the message as it returns it, so it is called once and kept; it may
        // also return null.
        const char* error = dlerror();
        throw std::runtime_error("cannot load " + name.toStdString() + ": " +
                                 (error ? error : "unknown error"));
    }
}

NativeLibrary::~NativeLibrary()
{
    // The handle is never null here, because a constructor that throws leaves no object to
    // destroy. Addresses taken from m_symbols are dead after this.
    dlclose(m_handle);
}

// Caches found addresses only, so a function that was missing is searched for again on its next
// call. Symbol and name must belong together: the table is indexed by the one and filled by the
// other.
void* NativeLibrary::lookup(Symbol symbol, const char* name)
{
    std::lock_guard lock(m_mutex);
    if (void* known = m_symbols[symbol])
        return known;
    dlerror();
    void* found = dlsym(m_handle, name);
    if (!found)
        throw std::runtime_error(std::string("core library has no function ") + name);
    m_symbols[symbol] = found;
    return found;
}

void NativeLibrary::init_native_api_bridge(void* api)
{
    // The signature in the template argument is applied by a plain cast, here and in the wrappers
    // below, so nothing checks it against the library.
    function<void(void*)>(InitNativeApiBridge, "init_native_api_bridge")(api);
}

long long NativeLibrary::set_home_dir(const QString& dir)
{
    QByteArray text = nativeText(dir);
    return function<long long(char*)>(SetHomeDir, "set_home_dir")(mutableData(text));
}

long long NativeLibrary::clash_init(const QString& dir)
{
    QByteArray text = nativeText(dir);
    return function<long long(char*)>(ClashInit, "clash_init")(mutableData(text));
}

long long NativeLibrary::set_config(const QString& path)
{
    QByteArray text = nativeText(path);
    return function<long long(char*)>(SetConfig, "set_config")(mutableData(text));
}

long long NativeLibrary::set_ext_controller(unsigned long long port)
{
    return function<long long(unsigned long long)>(SetExtController, "set_ext_controller")(port);
}

unsigned char NativeLibrary::parse_options()
{
    return function<unsigned char()>(ParseOptions, "parse_options")();
}

long long NativeLibrary::is_config_valid(const QString& path)
{
    QByteArray text = nativeText(path);
    return function<long long(char*)>(IsConfigValid, "is_config_valid")(mutableData(text));
}

QByteArray NativeLibrary::get_configs()
{
    return copyResult(function<char*()>(GetConfigs, "get_configs")());
}

long NativeLibrary::change_config_field(const QByteArray& json)
{
    // Shares the caller's buffer until mutableData() detaches it.
    QByteArray text = json;
    return function<long(char*)>(ChangeConfigField, "change_config_field")(mutableData(text));
}

QByteArray NativeLibrary::get_proxies()
{
    return copyResult(function<char*()>(GetProxies, "get_proxies")());
}

long NativeLibrary::change_proxy(const QString& group, const QString& node)
{
    QByteArray groupText = nativeText(group);
    QByteArray nodeText = nativeText(node);
    return function<long(char*, char*)>(ChangeProxy, "change_proxy")(mutableData(groupText),
                                                                     mutableData(nodeText));
}

void NativeLibrary::async_test_delay(const QString& node, const QString& url, long timeoutMs,
                                     long port)
{
    QByteArray nodeText = nativeText(node);
    QByteArray urlText = nativeText(url);
    function<void(char*, char*, long, long)>(AsyncTestDelay, "async_test_delay")(
        mutableData(nodeText), mutableData(urlText), timeoutMs, port);
}

QByteArray NativeLibrary::get_traffic()
{
    return copyResult(function<char*()>(GetTraffic, "get_traffic")());
}

QByteArray NativeLibrary::get_last_report()
{
    return copyResult(function<char*()>(GetLastReport, "get_last_report")());
}
