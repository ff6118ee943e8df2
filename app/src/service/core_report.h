#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class NativeLibrary;

// What the core found wrong with the last profile it read: errors refuse the
// profile, warnings name what it left out (a node it cannot run, a rule it
// cannot evaluate) while the rest runs.
struct CoreReport
{
    QStringList errors;
    QStringList warnings;

    // The library's own report when it has the function; otherwise the
    // reason the core wrote to its log ("clash.log" in `clashDirectory`)
    // about `profilePath`, as the one error.
    static CoreReport last(NativeLibrary& core, const QString& clashDirectory,
                           const QString& profilePath);

    // {"errors": [...], "warnings": [...]}; nullopt for anything else.
    static std::optional<CoreReport> fromJson(const QByteArray& json);
    // The reason of the last line of the log text that refuses `profilePath`.
    static std::optional<QString> reasonFromLog(const QByteArray& log, const QString& profilePath);
};

// A short text for a toast: the first problem, and how many there are in all
// when there is more than one ("... (3 in all, see the log)").
QString firstOfMany(const QStringList& problems);
