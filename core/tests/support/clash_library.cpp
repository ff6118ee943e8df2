/*
 * Loads the built core library at run time, fills in typed pointers to its C functions, and can
 * tell after closing whether it has really left the process. It also gathers the messages the
 * library posts to its host. The callback receives only a port and a text, with no pointer to an
 * inbox, so the queue, its mutex and its condition variable are shared by the whole process.
 * Creating a HostInbox empties that queue, so only one should be in use at a time.
 */
#include "support/clash_library.h"

#include <chrono>
#include <dlfcn.h>

#ifndef CLASH_LIBRARY_PATH
#error "CLASH_LIBRARY_PATH must name the built libclash.so"
#endif

namespace clash::test {
namespace {

std::mutex g_inboxMutex;
std::condition_variable g_inboxChanged;
std::vector<std::pair<int64_t, std::string>> g_messages;

// A name that is not found stores null in function.
template <typename T> void bind(void* handle, T& function, const char* name)
{
    function = reinterpret_cast<T>(::dlsym(handle, name));
}

// The regex library allocates a few empty-value singletons once and keeps
// them behind its own globals for the life of the process. Unloaded along
// with the core, those globals vanish from the leak checker's view and the
// singletons read as leaks; kept resident, they stay reachable.
void keepRegexLibraryResident()
{
#if defined(__SANITIZE_ADDRESS__)
    static void* const keep = ::dlopen("libre2.so.9", RTLD_NOW | RTLD_NODELETE);
    (void)keep;
#endif
}

} // namespace

std::string ClashLibrary::path()
{
    return CLASH_LIBRARY_PATH;
}

ClashLibrary::ClashLibrary()
{
    keepRegexLibraryResident();
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
    // library's names away from later loads.
    m_handle = ::dlopen(CLASH_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        return;
    bind(m_handle, init_native_api_bridge, "init_native_api_bridge");
    bind(m_handle, set_home_dir, "set_home_dir");
    bind(m_handle, clash_init, "clash_init");
    bind(m_handle, set_config, "set_config");
    bind(m_handle, set_ext_controller, "set_ext_controller");
    bind(m_handle, parse_options, "parse_options");
    bind(m_handle, is_config_valid, "is_config_valid");
    bind(m_handle, get_configs, "get_configs");
    bind(m_handle, change_config_field, "change_config_field");
    bind(m_handle, get_proxies, "get_proxies");
    bind(m_handle, change_proxy, "change_proxy");
    bind(m_handle, async_test_delay, "async_test_delay");
    bind(m_handle, get_traffic, "get_traffic");
    bind(m_handle, get_last_report, "get_last_report");
}

ClashLibrary::~ClashLibrary()
{
    unload();
}

bool ClashLibrary::unload()
{
    if (!m_handle)
        return true;
    ::dlclose(m_handle);
    // Makes a second unload(), such as the destructor's, do nothing. The function pointers keep
    // their old values and must not be called from here on.
    m_handle = nullptr;
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is still resident. That
    // handle adds a reference, so it has to be closed too.
    void* still = ::dlopen(CLASH_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (still) {
        ::dlclose(still);
        return false;
    }
    return true;
}

HostInbox::HostInbox()
{
    std::lock_guard lock(g_inboxMutex);
    g_messages.clear();
}

HostInbox::~HostInbox() = default;

bool HostInbox::post(int64_t port, const char* utf8)
{
    std::lock_guard lock(g_inboxMutex);
    // The text is copied, so the caller's buffer need not outlive this call; null becomes an empty
    // message.
    g_messages.emplace_back(port, utf8 ? utf8 : "");
    g_inboxChanged.notify_all();
    return true;
}

std::vector<std::pair<int64_t, std::string>> HostInbox::waitFor(size_t count, int timeoutMs)
{
    std::unique_lock lock(g_inboxMutex);
    // The condition is tested before waiting, so messages that came earlier count. After a
    // time-out, fewer than count may be returned.
    g_inboxChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [count] { return g_messages.size() >= count; });
    return g_messages;
}

} // namespace clash::test
