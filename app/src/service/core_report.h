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

    // The report of the core's last load or check; empty when it gives none.
    static CoreReport last(NativeLibrary& core);

    // Whether a warning says the node of that name was left out. A later
    // node reusing a name is left out too, but the first of the name runs.
    bool leftOutNode(const QString& name) const;

    // {"errors": [...], "warnings": [...]}; nullopt for anything else.
    static std::optional<CoreReport> fromJson(const QByteArray& json);
};

// A short text for a toast: the first problem, and how many there are in all
// when there is more than one ("... (3 in all, see the log)").
QString firstOfMany(const QStringList& problems);
