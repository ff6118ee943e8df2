/*
 * libclash: the proxy core behind Corvel Pro, as a C interface.
 *
 * General contract
 * - Every function is thread-safe and returns quickly; network work runs on
 *   the library's own threads. The exceptions are the calls that read a
 *   profile (parse_options, is_config_valid): they take time in proportion
 *   to the profile, about a second for a list of 150,000 rules on a slow
 *   machine, so a host with a user interface calls them off its UI thread.
 * - Text arguments are NUL-terminated UTF-8 owned by the caller; the library
 *   copies what it keeps. A null or malformed argument gives a failure result.
 * - Returned texts are NUL-terminated UTF-8 owned by the library. Each stays
 *   valid until the next call of the same function on the same thread; the
 *   caller frees nothing.
 * - Integer results: 0 means success, anything else failure.
 * - Nothing thrown inside the library ever reaches the caller.
 */
#ifndef CLASH_CORE_H
#define CLASH_CORE_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define CLASH_CORE_API __attribute__((visibility("default")))
#else
#define CLASH_CORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What the host hands to init_native_api_bridge. */
struct CorvelHostApi
{
    int32_t version; /* 1 */
    /* Delivers utf8 to the host's receive port; may be called from any
     * library thread. Returns false when the port is gone. */
    bool (*post)(int64_t port, const char* utf8);
};

/* api points to a struct CorvelHostApi, which is copied; null or an unknown
 * version leaves messaging off. Call once, before anything else. */
CLASH_CORE_API void init_native_api_bridge(void* api);

/* The home folder: "Country.mmdb", "clash.log" and the profiles accepted by
 * PUT /configs live there. Result 0 when it is a directory. */
CLASH_CORE_API long long set_home_dir(char* dir);

/* Prepares the library (home folder as for set_home_dir). */
CLASH_CORE_API long long clash_init(char* dir);

/* The profile file the next parse_options loads. */
CLASH_CORE_API long long set_config(char* path);

/* Starts (or moves) the REST control interface on 127.0.0.1:port. */
CLASH_CORE_API long long set_ext_controller(unsigned long long port);

/* Loads the set_config profile (or "config.yaml" in the home folder) and
 * makes it the running one: listeners are rebound, connections opened under
 * the previous profile are allowed to finish. 0 = success.
 * Profiles are read tolerantly: a node the core cannot run is left out, and
 * so are group members left out or missing; a group left without members
 * refuses its connections, as do rules naming something left out. What was
 * left out, and what refused the profile, is in get_last_report. */
CLASH_CORE_API unsigned char parse_options(void);

/* Parses and checks the profile at path without applying it, as
 * parse_options would read it. 0 = valid (possibly with warnings). */
CLASH_CORE_API long long is_config_valid(char* path);

/* JSON object of the general settings: "port", "socks-port", "redir-port",
 * "tproxy-port", "mixed-port", "authentication", "allow-lan",
 * "bind-address", "mode", "log-level", "ipv6", and "tun": {"enable",
 * "device", "stack", ... and "error" with the reason the last switch-on
 * failed}. */
CLASH_CORE_API char* get_configs(void);

/* Applies a one-key JSON object live, e.g. {"mode":"global"} or
 * {"mixed-port":7896}; a port of 0 switches that listener off. 0 = applied.
 * {"tun":{"enable":true}} switches TUN mode on: it may wait while the
 * user answers an administrator password prompt, so call it off the UI
 * thread; on failure get_configs() says why under "tun"."error". */
CLASH_CORE_API long change_config_field(char* json);

/* {"proxies": {name: entry}} in profile order: DIRECT, REJECT, the nodes,
 * the groups, GLOBAL. Entries carry "name", "type", "udp", "history"
 * ([{"time","delay"}]) and, for groups, "now" and "all". */
CLASH_CORE_API char* get_proxies(void);

/* Selects node in the selector group. 0 when group is a selector and node
 * one of its members. */
CLASH_CORE_API long change_proxy(char* group, char* node);

/* Returns at once; later posts {"name": node, "delay": ms} to port, with
 * "delay" -1 on failure or time-out. Measures one HTTP(S) request to url
 * through node (a node or a group), connection set-up included, redirects
 * not followed. */
CLASH_CORE_API void async_test_delay(char* node, char* url, long timeout_ms, long port);

/* {"Up": n, "Down": n}: bytes relayed in the last whole second. */
CLASH_CORE_API char* get_traffic(void);

/* {"errors": [...], "warnings": [...]}: every problem found by the last
 * parse_options, is_config_valid or PUT /configs, one text each, naming the
 * node, group, rule or setting in double quotes and its line where known.
 * Errors refused the profile; warnings name what was left out of it. Both
 * lists are empty before the first load. */
CLASH_CORE_API char* get_last_report(void);

#ifdef __cplusplus
}
#endif

#endif
