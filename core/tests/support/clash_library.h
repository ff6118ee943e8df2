#pragma once

#include "clash_core.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace clash::test {

// The C interface takes char* for its texts but never writes through them.
inline char* text(const std::string& s)
{
    return const_cast<char*>(s.c_str());
}

// libclash.so opened with dlopen, as the client opens it, with every
// exported function looked up.
class ClashLibrary
{
public:
    ClashLibrary();
    ~ClashLibrary();
    ClashLibrary(const ClashLibrary&) = delete;
    ClashLibrary& operator=(const ClashLibrary&) = delete;

    static std::string path();
    bool loaded() const { return m_handle != nullptr; }
    // dlclose; true when the library really left the process.
    bool unload();

    decltype(&::init_native_api_bridge) init_native_api_bridge = nullptr;
    decltype(&::set_home_dir) set_home_dir = nullptr;
    decltype(&::clash_init) clash_init = nullptr;
    decltype(&::set_config) set_config = nullptr;
    decltype(&::set_ext_controller) set_ext_controller = nullptr;
    decltype(&::parse_options) parse_options = nullptr;
    decltype(&::is_config_valid) is_config_valid = nullptr;
    decltype(&::get_configs) get_configs = nullptr;
    decltype(&::change_config_field) change_config_field = nullptr;
    decltype(&::get_proxies) get_proxies = nullptr;
    decltype(&::change_proxy) change_proxy = nullptr;
    decltype(&::async_test_delay) async_test_delay = nullptr;
    decltype(&::get_traffic) get_traffic = nullptr;
    decltype(&::get_last_report) get_last_report = nullptr;

private:
    void* m_handle = nullptr;
};

// Collects what the library posts to the host.
class HostInbox
{
public:
    HostInbox();
    ~HostInbox();
    void* api() { return &m_api; }
    // Waits (generously) until count messages arrived; returns them all.
    std::vector<std::pair<int64_t, std::string>> waitFor(size_t count, int timeoutMs = 20000);

private:
    static bool post(int64_t port, const char* utf8);

    CorvelHostApi m_api{1, &HostInbox::post};
};

} // namespace clash::test
