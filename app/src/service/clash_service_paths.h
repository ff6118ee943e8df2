#pragma once

#include <QString>

// Where the packaged files of the core service live in the program.
namespace ClashPaths {

inline QString packagedConfig()
{
    return QStringLiteral(":/qt/qml/Corvel/assets/tp/clash/config.yaml");
}

inline QString packagedCountryDb()
{
    return QStringLiteral(":/qt/qml/Corvel/assets/tp/clash/Country.mmdb");
}

} // namespace ClashPaths
