#pragma once

#include <QString>

// Numbers as the shop and the subscription card write them.

// The shortest decimal that reads back as the same double, with ".0" added
// to whole numbers: 15 -> "15.0", 19.99 -> "19.99", 0.1 -> "0.1".
QString shortestDecimal(double value);

// A price in hundredths of a yuan as yuan, in the form above: 1500 -> "15.0".
QString formatYuan(qint64 hundredths);
