#pragma once

#include <QString>

// Version texts as the release pages write them: "1.2.3", "1.2.3+45".
class VersionUtils
{
public:
    VersionUtils() = delete;

    // Negative when a is older than b, 0 when equal, positive when newer.
    // The build suffix after "+" is ignored and only the first three numbers
    // count (missing ones are 0). When either text has a piece that is not
    // a decimal number, the whole texts are compared character by character.
    static int compareVersions(const QString& a, const QString& b);

    // Whether `current` is older than `newest`.
    static bool needsUpdate(const QString& current, const QString& newest);
};
