/*
 * Switches launch at login by creating, editing or deleting one desktop entry in the autostart
 * folder. The file itself is the only record: isEnabled() reads it again each time, enable()
 * merges the needed lines into whatever is there, and disable() deletes it. All three find it
 * through entryPath(), so they agree as long as recordName() stays the same.
 */
#include "platform/linux/xdg_autostart.h"

#include "base/atomic_file.h"
#include "platform/linux/config_lines.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <stdexcept>

namespace {

const QString kEntryGroup = QStringLiteral("Desktop Entry");

// The string escapes of a desktop entry value.
QString escapeValue(QString value)
{
    // Backslashes go first; done later, this would double the ones the other replacements add.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return value;
}

// A missing file gives empty text, which lets enable() build a first entry through the same path
// as an edit.
QString readEntryFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

XdgAutostart::XdgAutostart(QString autostartDir) : m_autostartDir(std::move(autostartDir)) {}

QString XdgAutostart::defaultAutostartDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

QString XdgAutostart::entryPath() const
{
    return QDir(m_autostartDir).filePath(recordName() + QStringLiteral(".desktop"));
}

QString XdgAutostart::quoteExecArgument(const QString& argument)
{
    // Inside double quotes '"', '`', '$' and '\' take a backslash; '%' is
    // doubled so no field code can appear; then the value escapes apply.
    QString quoted;
    // Two layers add up: a$b becomes a\$b here, and escapeValue then turns it into "a\\$b". A
    // single backslash ends up as four, and 50% as 50%%.
    for (const QChar c : argument) {
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                 c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return escapeValue(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

bool XdgAutostart::isEnabled() const
{
    const QString path = entryPath();
    if (!QFile::exists(path))
        return false;
    const ConfigLines lines(readEntryFile(path));
    // Hidden=true means the entry counts as deleted although the file exists. A missing key
    // differs from "true" too, so such an entry is enabled.
    return lines.value(kEntryGroup, QStringLiteral("Hidden")) != QLatin1String("true");
}

void XdgAutostart::enable()
{
    // Checked before anything is written, so a failure leaves an existing entry untouched.
    if (executablePath().isEmpty())
        throw std::runtime_error("launch at login needs the executable's path");
    const QString path = entryPath();
    // An entry the user edited keeps their other lines.
    ConfigLines lines(readEntryFile(path));
    lines.setValue(kEntryGroup, QStringLiteral("Type"), QStringLiteral("Application"));
    lines.setValue(kEntryGroup, QStringLiteral("Name"), escapeValue(appName()));
    // Exec gets command-line quoting on top of the value escapes; Name above needs only the
    // escapes.
    lines.setValue(kEntryGroup, QStringLiteral("Exec"), quoteExecArgument(executablePath()));
    lines.setValue(kEntryGroup, QStringLiteral("X-GNOME-Autostart-enabled"),
                   QStringLiteral("true"));
    // A leftover Hidden=true would keep the entry off, and isEnabled() would still return false.
    lines.remove(kEntryGroup, QStringLiteral("Hidden"));
    QDir().mkpath(m_autostartDir);
    const AtomicFile::Outcome outcome =
        AtomicFile::write(path, lines.text().toUtf8(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!outcome.ok)
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 outcome.error.toStdString());
}

void XdgAutostart::disable()
{
    const QString path = entryPath();
    QFile file(path);
    // An entry that is already gone counts as success, so disabling twice is harmless.
    if (file.exists() && !file.remove())
        throw std::runtime_error("cannot remove " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}
