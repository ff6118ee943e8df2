/*
 * Splits configuration text into lines, edits single entries and joins the lines again.
 * findGroup() gives the line range of a group and keyOf() the key on a line; reading, setting and
 * removing combine the two. Nothing is indexed between calls, so a range holds only until a line
 * is inserted or removed.
 */
#include "platform/linux/config_lines.h"

namespace {

std::optional<QString> groupOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith(QLatin1Char('[')) ||
        !trimmed.endsWith(QLatin1Char(']')))
        return std::nullopt;
    return trimmed.mid(1, trimmed.size() - 2);
}

} // namespace

ConfigLines::ConfigLines(const QString& text)
{
    if (text.isEmpty())
        return;
    m_lines = text.split(QLatin1Char('\n'));
    m_finalNewline = text.endsWith(QLatin1Char('\n'));
    // The final newline makes split() yield an extra empty line: "a\n" becomes "a" and "". It is
    // dropped here and text() adds the newline back.
    if (m_finalNewline)
        m_lines.removeLast();
}

std::optional<QString> ConfigLines::keyOf(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) ||
        trimmed.startsWith(QLatin1Char(';')) || groupOf(line))
        return std::nullopt;
    const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
    // A line that starts with '=' has no key. In "Name[de]=x" the key is "Name[de]", so a search
    // for "Name" passes it by.
    if (equals <= 0)
        return std::nullopt;
    return trimmed.left(equals).trimmed();
}

std::optional<ConfigLines::Range> ConfigLines::findGroup(const QString& group) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (groupOf(m_lines[i]) != group)
            continue;
        // Only the first group of that name is used; it runs to the next header or the end of the
        // file.
        Range range{i, i + 1};
        while (range.end < m_lines.size() && !groupOf(m_lines[range.end]))
            ++range.end;
        return range;
    }
    return std::nullopt;
}

std::optional<QString> ConfigLines::value(const QString& group, const QString& key) const
{
    const auto range = findGroup(group);
    if (!range)
        return std::nullopt;
    for (qsizetype i = range->header + 1; i < range->end; ++i) {
        if (keyOf(m_lines[i]) != key)
            continue;
        const QString& line = m_lines[i];
        return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    }
    return std::nullopt;
}

void ConfigLines::setValue(const QString& group, const QString& key, const QString& value)
{
    const QString entry = key + QLatin1Char('=') + value;
    const auto range = findGroup(group);
    if (!range) {
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
            m_lines << QString();
        m_lines << QLatin1Char('[') + group + QLatin1Char(']') << entry;
        return;
    }
    // A new entry goes below the last non-blank line, so blank lines before the next group stay
    // there. With the header at 0, an entry at 1 and a blank at 2, it is inserted at 2.
    qsizetype lastContent = range->header;
    for (qsizetype i = range->header + 1; i < range->end; ++i) {
        if (keyOf(m_lines[i]) == key) {
            m_lines[i] = entry;
            return;
        }
        if (!m_lines[i].trimmed().isEmpty())
            lastContent = i;
    }
    m_lines.insert(lastContent + 1, entry);
}

bool ConfigLines::remove(const QString& group, const QString& key)
{
    const auto range = findGroup(group);
    if (!range)
        return false;
    bool removed = false;
    // Runs backwards, so a removal does not shift the lines still to be visited.
    for (qsizetype i = range->end - 1; i > range->header; --i) {
        if (keyOf(m_lines[i]) == key) {
            m_lines.removeAt(i);
            removed = true;
        }
    }
    return removed;
}

QString ConfigLines::text() const
{
    if (m_lines.isEmpty())
        return QString();
    QString joined = m_lines.join(QLatin1Char('\n'));
    if (m_finalNewline)
        joined += QLatin1Char('\n');
    return joined;
}
