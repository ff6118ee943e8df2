#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

// Where the packaged files of the core service live: the program's data
// folder "share/corvel-pro" beside the executable's folder, so the installed
// /usr/bin/corvel-pro reads /usr/share/corvel-pro and a build's bin/ reads
// the build's share/corvel-pro.
namespace ClashPaths {

inline QString packagedDataFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/corvel-pro"));
}

inline QString packagedConfig()
{
    return QDir(packagedDataFolder()).filePath(QStringLiteral("config.yaml"));
}

inline QString packagedCountryDb()
{
    return QDir(packagedDataFolder()).filePath(QStringLiteral("Country.mmdb"));
}

} // namespace ClashPaths
