/*
 * Orders version texts by their first three numbers, or as plain text when either side does not
 * parse; needsUpdate() rests on that order.
 */
#include "tools/version_utils.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace {

// The numbers of "1.2.3" (before any "+"), or none when a piece is not a
// plain decimal number.
std::optional<std::vector<qint64>> parseNumbers(const QString& version)
{
    const QString core = version.section(u'+', 0, 0);
    std::vector<qint64> numbers;
    for (const QString& piece : core.split(u'.')) {
        bool ok = false;
        const qint64 number = piece.toLongLong(&ok, 10);
        // toLongLong() would accept a leading sign or space, so the first character must be a
        // digit: "1.-2" gives nullopt.
        if (!ok || piece.isEmpty() || !piece.front().isDigit())
            return std::nullopt;
        numbers.push_back(number);
    }
    // Lets compareVersions() read indexes 0 to 2 without a size check: "1.2" becomes 1, 2, 0 and
    // equals "1.2.0".
    while (numbers.size() < 3)
        numbers.push_back(0);
    return numbers;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

int VersionUtils::compareVersions(const QString& a, const QString& b)
{
    const auto left = parseNumbers(a);
    const auto right = parseNumbers(b);
    if (!left || !right)
        return sign(QString::compare(a, b, Qt::CaseSensitive));
    for (int i = 0; i < 3; ++i) {
        if ((*left)[i] != (*right)[i])
            return (*left)[i] > (*right)[i] ? 1 : -1;
    }
    return 0;
}

bool VersionUtils::needsUpdate(const QString& current, const QString& newest)
{
    return compareVersions(current, newest) < 0;
}
