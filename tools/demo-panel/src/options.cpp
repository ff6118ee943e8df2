/*
 * Turns the command line into an Options value or one error text. parseOptions() walks the
 * arguments in order, handles plain flags itself and passes each flag that takes a value to
 * applyValueFlag(). The --delay, --status and --body shortcuts gather in one JSON object on the
 * way. finish() runs last, because its host check and defaults depend on the complete set of
 * flags.
 */
#include "options.h"

#include <charconv>

#ifndef CORVEL_DEMO_PANEL_DEFAULT_DATA
// Used only when the build defines no path of its own; being relative, it is looked up from the
// working directory.
#define CORVEL_DEMO_PANEL_DEFAULT_DATA "data/demo.json"
#endif

namespace corvel::demo {
namespace {

// The whole text must be a number, so "80x" and empty text both fail. Zero is accepted because it
// asks for any free port.
bool parsePort(const std::string& text, int& out)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && out >= 0 && out <= 65535;
}

bool parsePortList(const std::string& text, std::array<int, 3>& out)
{
    size_t start = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const auto comma = text.find(',', start);
        // A comma must follow the first two ports and must not follow the third: "1,2" fails in
        // the second round, "1,2,3,4" in the third.
        if ((comma == std::string::npos) != (i + 1 == out.size()))
            return false;
        if (!parsePort(text.substr(start, comma - start), out[i]))
            return false;
        // For "81,82,83" start goes 0, 3, 6. In the last round comma is npos, so substr takes the
        // rest and the wrapped value of start is never used.
        start = comma + 1;
    }
    return true;
}

// "--delay login=500" and friends: one field of one target's switch.
std::string addShortcut(Json& shortcuts, const char* field, const std::string& value)
{
    // Splits at the first '=', so later ones stay in the value; an empty target is refused.
    const auto equals = value.find('=');
    if (equals == std::string::npos || equals == 0)
        return std::string("--") + field + " needs TARGET=VALUE";
    const auto target = value.substr(0, equals);
    const auto text = value.substr(equals + 1);
    if (std::string(field) == "body") {
        shortcuts[target]["body"] = text;
        return {};
    }
    int number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::string("--") + field + " needs a number after '='";
    // Flags for one target merge: "--delay login=500 --status login=503" gives {"login":
    // {"delay_ms": 500, "status": 503}}. Repeating a flag for the same target keeps the last
    // value.
    shortcuts[target][field == std::string("delay") ? "delay_ms" : field] = number;
    return {};
}

std::string applyPortBase(const std::string& text, Options& options)
{
    int base = 0;
    // Nine consecutive ports are needed, so the highest base is 65527, whose last port is 65527 +
    // 8 = 65535.
    if (!parsePort(text, base) || base + 8 > 65535)
        return "--port-base needs a port from 0 to 65527";
    // Zero changes nothing, so ports set by earlier flags stay as they are.
    if (base == 0)
        return {};
    // Base 9000 gives panel 9000, API 9001, inner 9002, discovery 9003 to 9005 and version 9006 to
    // 9008. Flags apply in order, so a single-port flag must come after --port-base to override
    // it.
    options.panelPort = base;
    options.apiPort = base + 1;
    options.innerPort = base + 2;
    for (int i = 0; i < 3; ++i) {
        options.discoveryPorts[i] = base + 3 + i;
        options.versionPorts[i] = base + 6 + i;
    }
    return {};
}

std::string applyValueFlag(const std::string& flag, const std::string& value, Options& options,
                           Json& shortcuts)
{
    if (flag == "--data")
        options.dataPath = value;
    else if (flag == "--host")
        options.host = value;
    else if (flag == "--advertise-host")
        options.advertiseHost = value;
    else if (flag == "--socks-host")
        options.socksHost = value;
    else if (flag == "--port-base")
        return applyPortBase(value, options);
    else if (flag == "--panel-port" || flag == "--api-port" || flag == "--inner-port" ||
             flag == "--socks-port") {
        int& port = flag == "--panel-port"   ? options.panelPort
                    : flag == "--api-port"   ? options.apiPort
                    : flag == "--inner-port" ? options.innerPort
                                             : options.socksPort;
        if (!parsePort(value, port))
            return flag + " needs a port from 0 to 65535";
    } else if (flag == "--discovery-ports" || flag == "--version-ports") {
        if (!parsePortList(value, flag == "--discovery-ports" ? options.discoveryPorts
                                                              : options.versionPorts))
            return flag + " needs three ports, comma-separated";
    } else if (flag == "--switch") {
        // With exceptions turned off, malformed text yields a discarded value, which is reported
        // like any other usage error.
        Json request = Json::parse(value, nullptr, false);
        if (request.is_discarded() || !request.is_object())
            return "--switch needs a JSON object";
        options.switches.push_back(std::move(request));
    } else if (flag == "--delay" || flag == "--status" || flag == "--body")
        return addShortcut(shortcuts, flag.c_str() + 2, value);
    else
        return "unknown option: " + flag;
    return {};
}

std::string finish(Options& options, Json& shortcuts)
{
    // Checked after all arguments are read, so --allow-lan works on either side of --host.
    if (!options.allowLan && !isLoopbackHost(options.host))
        return "refusing to listen on " + options.host +
               ": only loopback addresses unless --allow-lan is given";
    if (options.advertiseHost.empty())
        options.advertiseHost = isLoopbackHost(options.host) ? options.host : "127.0.0.1";
    // Shortcuts go in front as one request, so every --switch is applied after them, wherever it
    // stood on the command line.
    if (!shortcuts.empty())
        options.switches.insert(options.switches.begin(), shortcuts);
    return {};
}

} // namespace

bool isLoopbackHost(const std::string& host)
{
    return host.starts_with("127.") || host == "::1" || host == "localhost";
}

OptionsParse parseOptions(const std::vector<std::string>& arguments)
{
    OptionsParse result;
    result.options.dataPath = CORVEL_DEMO_PANEL_DEFAULT_DATA;
    Json shortcuts = Json::object();
    // Stops at the first error, so a later argument cannot replace its message.
    for (size_t i = 0; i < arguments.size() && result.error.empty(); ++i) {
        const auto& flag = arguments[i];
        // Flags without a value must be tested before the final branch, which consumes the next
        // argument whatever it looks like.
        if (flag == "--allow-lan")
            result.options.allowLan = true;
        else if (flag == "--hash-password")
            result.options.hashPassword = true;
        else if (flag == "--help" || flag == "-h")
            result.options.help = true;
        else if (i + 1 >= arguments.size())
            result.error =
                flag.starts_with("--") ? flag + " needs a value" : "unknown option: " + flag;
        else
            result.error = applyValueFlag(flag, arguments[++i], result.options, shortcuts);
    }
    if (result.error.empty())
        result.error = finish(result.options, shortcuts);
    return result;
}

std::string usageText()
{
    return R"(Usage: corvel-demo-panel [options]
A local stand-in for the provider: discovery and version hosts, the panel API,
subscription documents and panel web pages. Prints the ports as one JSON line.

  --data FILE               demo data (accounts, plans, versions, template)
  --host ADDR               address to listen on (default 127.0.0.1)
  --allow-lan               allow a non-loopback --host
  --advertise-host HOST     host put into the addresses handed out
  --port-base N             panel N, API N+1, inner API N+2, discovery N+3..N+5,
                            version N+6..N+8
  --panel-port N  --api-port N  --inner-port N
  --discovery-ports A,B,C  --version-ports A,B,C     (0 = any free port)
  --socks-host H  --socks-port N   the local proxy the demo nodes point at
  --switch JSON             a control request applied at start-up (repeatable)
  --delay TARGET=MS  --status TARGET=CODE  --body TARGET=MODE   switch shortcuts
  --hash-password           read a password on stdin, print its hash, exit
)";
}

} // namespace corvel::demo
