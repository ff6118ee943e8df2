/*
 * Turns doubles, and prices through them, into the shortest exact-reading decimal text.
 */
#include "decimal_text.h"

#include <array>
#include <charconv>
#include <cmath>

QString shortestDecimal(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // Fixed notation with no precision given: the shortest digits that
    // round-trip, never an exponent.
    std::array<char, 512> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed);
    // A fallback only: finite doubles take fewer than 400 characters in fixed notation.
    if (error != std::errc())
        return QString::number(value, 'g', 17);
    QString text = QString::fromLatin1(buffer.data(), end - buffer.data());
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString formatYuan(qint64 hundredths)
{
    // 1999 / 100 gives the double nearest to 19.99, so the shortest text is "19.99".
    return shortestDecimal(double(hundredths) / 100);
}
