/*
 * Checks ConfigLines, which edits and reads grouped key=value text in memory. The first test runs
 * a table of single edits and compares the whole resulting text, so a stray change to any other
 * line shows; the second looks values up by group and key.
 */
#include "platform/linux/config_lines.h"

#include <gtest/gtest.h>

namespace {

const QString kGroup = QStringLiteral("Proxy Settings");

// Each edit changes its own line and nothing else.
TEST(ConfigLinesTest, EditsKeepEveryOtherLine)
{
    const struct
    {
        const char* name;
        const char* before;
        bool set; // else remove
        const char* key;
        // The value set is "1" in each row that sets one. A replaced line loses the spaces around
        // its equals sign, so "ProxyType = 0" becomes "ProxyType=1", and a last line without a
        // newline still has none afterwards.
        const char* after;
    } cases[] = {
        {"empty file", "", true, "ProxyType", "[Proxy Settings]\nProxyType=1\n"},
        {"group added after others", "[A]\nx=1\n", true, "ProxyType",
         "[A]\nx=1\n\n[Proxy Settings]\nProxyType=1\n"},
        {"replaced in place", "[Proxy Settings]\na=1\nProxyType = 0\nb=2\n", true, "ProxyType",
         "[Proxy Settings]\na=1\nProxyType=1\nb=2\n"},
        {"appended before the blank line", "[Proxy Settings]\na=1\n\n[B]\nProxyType=7\n", true,
         "ProxyType", "[Proxy Settings]\na=1\nProxyType=1\n\n[B]\nProxyType=7\n"},
        {"flagged key is another key", "[Proxy Settings]\nProxyType[$e]=2\n", true, "ProxyType",
         "[Proxy Settings]\nProxyType[$e]=2\nProxyType=1\n"},
        {"comments stay", "# c\n[Proxy Settings]\n; note\nProxyType=0", true, "ProxyType",
         "# c\n[Proxy Settings]\n; note\nProxyType=1"},
        {"removal in its group only", "[A]\nProxyType=3\n[Proxy Settings]\nProxyType=0\nz=1\n",
         false, "ProxyType", "[A]\nProxyType=3\n[Proxy Settings]\nz=1\n"},
        {"removing a missing key", "[A]\nx=1\n", false, "ProxyType", "[A]\nx=1\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ConfigLines lines(QString::fromUtf8(row.before));
        if (row.set)
            lines.setValue(kGroup, QString::fromUtf8(row.key), QStringLiteral("1"));
        else
            lines.remove(kGroup, QString::fromUtf8(row.key));
        EXPECT_EQ(lines.text(), QString::fromUtf8(row.after));
    }
}

TEST(ConfigLinesTest, ValuesAreReadFromTheirGroup)
{
    // Spaces around the equals sign are not part of the value. Exec exists only in the second
    // group, so asking the first for it gives nullopt, not "other"; a missing group gives nullopt
    // too.
    const ConfigLines lines(
        QStringLiteral("[Desktop Entry]\nHidden = true\n[Desktop Action x]\nExec=other\n"));
    EXPECT_EQ(lines.value(QStringLiteral("Desktop Entry"), QStringLiteral("Hidden")),
              QStringLiteral("true"));
    EXPECT_EQ(lines.value(QStringLiteral("Desktop Entry"), QStringLiteral("Exec")), std::nullopt);
    EXPECT_EQ(lines.value(QStringLiteral("Missing"), QStringLiteral("Exec")), std::nullopt);
}

} // namespace
