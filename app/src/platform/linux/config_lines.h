#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// An INI-style desktop configuration file (kioslaverc, .desktop entries)
// edited line by line: the entries we change are rewritten in place and
// every other line — comments, other groups, keys with flags or locales —
// stays exactly as it was.
class ConfigLines
{
public:
    explicit ConfigLines(const QString& text = QString());

    std::optional<QString> value(const QString& group, const QString& key) const;
    // Replaces the key's first entry in the group, or adds it at the end of
    // the group (adding the group at the end of the file if needed).
    void setValue(const QString& group, const QString& key, const QString& value);
    // Removes every entry of the key in the group; true if there was one.
    bool remove(const QString& group, const QString& key);

    QString text() const;

private:
    struct Range
    {
        qsizetype header = -1; // index of the "[group]" line
        qsizetype end = 0;     // one past the group's last line
    };
    std::optional<Range> findGroup(const QString& group) const;
    static std::optional<QString> keyOf(const QString& line);

    QStringList m_lines;
    bool m_finalNewline = true;
};
