// Any bytes as a downloaded profile: reading it must answer data or an
// error, and what it writes back must read as the same data.
#include "service/config_converter_yaml.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Profiles are UTF-8 text. A NUL makes the YAML reader guess UTF-16 or
    // UTF-32 instead, which is not a reading of this input at all.
    if (text.contains(QChar(0)))
        return 0;
    nlohmann::ordered_json document;
    try {
        document = ConfigYaml::parse(text);
    } catch (const ConfigYaml::Error&) {
        return 0;
    }
    nlohmann::ordered_json again;
    try {
        again = ConfigYaml::parse(ConfigYaml::write(document));
    } catch (const ConfigYaml::Error&) {
        __builtin_trap(); // what we write must read back
    }
    if (again != document)
        __builtin_trap();
    return 0;
}
