#pragma once

#include "test_env.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

// The real program (corvel-pro) run as a child process, the way a desktop
// session runs it: its own home and XDG folders (kept across starts, like a
// user's), the offscreen platform, GSettings on its keyfile backend and the
// test's private D-Bus. Everything it logs is collected.
class ClientHome
{
public:
    ClientHome();

    QString path() const { return m_dir.path(); }
    QProcessEnvironment environment() const;
    // A setting for every start from now on (CORVEL_... variable).
    void set(const QString& variable, const QString& value);

    // `gsettings get|set|reset-recursively` against this home's settings.
    QString gsettings(const QStringList& arguments) const;
    QString proxySetting(const QString& schemaSuffix, const QString& key) const;
    // The program's data folder (preferences, backups, logs).
    QString dataFolder() const;

private:
    ScratchDir m_dir;
    QProcessEnvironment m_environment;
};

class ClientProcess
{
public:
    explicit ClientProcess(const ClientHome& home);
    ~ClientProcess();

    bool waitForLog(const QString& text, int timeoutMs = 60000);
    bool waitForExit(int timeoutMs = 60000);
    QString log();

    void terminate(int signalNumber);
    int exitCode() const { return m_process.exitCode(); }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    QString m_log;
};
