/*
 * Switches launch at login by writing or deleting a property list in the user's LaunchAgents
 * folder. Whether the file exists is the whole state: isEnabled() looks at nothing else, enable()
 * rewrites it from scratch, dropping earlier edits, and disable() deletes it. launchd is not
 * contacted, so a change takes effect at the next login.
 */
#include "platform/macos/launch_agent_autostart.h"

#include "base/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>
#include <stdexcept>

QString LaunchAgentAutostart::plistPath() const
{
    return QDir::home().filePath(QStringLiteral("Library/LaunchAgents/") + recordName() +
                                 QStringLiteral(".plist"));
}

bool LaunchAgentAutostart::isEnabled() const
{
    return QFile::exists(plistPath());
}

void LaunchAgentAutostart::enable()
{
    if (executablePath().isEmpty())
        throw std::runtime_error("launch at login needs the executable's path");
    QByteArray plist;
    // The writer appends to the byte array and escapes markup in text, so a path containing "&" is
    // stored as "&amp;".
    QXmlStreamWriter xml(&plist);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    // A plist dictionary is a flat run of elements in which each key is followed directly by its
    // value, so the order of the calls below matters.
    xml.writeStartElement(QStringLiteral("dict"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("Label"));
    // The label is the same recordName() that names the file, which keeps the two in step.
    xml.writeTextElement(QStringLiteral("string"), recordName());
    // The executable is one argument: no shell ever splits or expands it.
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("ProgramArguments"));
    xml.writeStartElement(QStringLiteral("array"));
    xml.writeTextElement(QStringLiteral("string"), executablePath());
    xml.writeEndElement();
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("RunAtLoad"));
    // A plist boolean is an empty element, not a string holding "true".
    xml.writeEmptyElement(QStringLiteral("true"));
    // Closes the dict, then the plist element.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();

    const QString path = plistPath();
    // The LaunchAgents folder may not exist yet in a fresh home folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const AtomicFile::Outcome outcome =
        AtomicFile::write(path, plist,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (!outcome.ok)
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 outcome.error.toStdString());
}

void LaunchAgentAutostart::disable()
{
    const QString path = plistPath();
    QFile file(path);
    // A missing file is not an error: the agent is already off.
    if (file.exists() && !file.remove())
        throw std::runtime_error("cannot remove " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}
