/*
 * Holds the name and executable for a login record and derives the record's name from them.
 */
#include "platform/launch_at_login.h"

#include <QRegularExpression>
#include <stdexcept>

LaunchAtLogin::~LaunchAtLogin() = default;

void LaunchAtLogin::setup(QString appName, QString executablePath)
{
    m_appName = std::move(appName);
    m_executablePath = std::move(executablePath);
}

QString LaunchAtLogin::recordName() const
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]+"));
    QString name = m_appName;
    // Each run of other characters becomes one '-': "My App (beta)" gives "My-App-beta-".
    name.replace(unsafe, QStringLiteral("-"));
    if (name.isEmpty() || name == QLatin1String("-"))
        throw std::runtime_error("launch at login needs the application's name");
    return name;
}
