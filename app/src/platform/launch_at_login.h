#pragma once

#include <QString>

// Starting the client when the user logs in. The system's own record (an
// autostart entry, a registry value, a launch agent) is the only state: the
// answer of isEnabled() is read from it every time.
class LaunchAtLogin
{
public:
    virtual ~LaunchAtLogin();

    // The application's name (names the record) and the executable to start.
    void setup(QString appName, QString executablePath);
    QString appName() const { return m_appName; }
    QString executablePath() const { return m_executablePath; }
    // The application's name with anything but letters, digits, '_' and '-'
    // turned into '-': it names a file or a registry value, so no name may
    // lead anywhere else. Throws std::runtime_error when nothing is left.
    QString recordName() const;

    virtual bool isEnabled() const = 0;
    // Each throws std::runtime_error when the record cannot be written.
    virtual void enable() = 0;
    virtual void disable() = 0;

private:
    QString m_appName;
    QString m_executablePath;
};
