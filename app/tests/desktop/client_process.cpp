/*
 * Gives the real program a private home and runs it there as a child process. ClientHome makes the
 * folders and an environment that points to them; ClientProcess takes that environment when it is
 * constructed, so set() affects only processes started later. log() gathers the child's output
 * into one growing text, which waitForLog() polls.
 */
#include "client_process.h"

#include <QDir>
#include <QFile>
#include <csignal>

ClientHome::ClientHome() : m_environment(QProcessEnvironment::systemEnvironment())
{
    const QDir root(m_dir.path());
    for (const char* folder : {"home", "config", "data", "cache", "state", "runtime"})
        root.mkpath(QString::fromLatin1(folder));
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                         root.filePath(QStringLiteral("config")));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
    m_environment.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral("state")));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                         root.filePath(QStringLiteral("runtime")));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The keyfile backend stores settings below XDG_CONFIG_HOME, so the tests leave the real
    // user's desktop settings alone.
    m_environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    m_environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
}

QProcessEnvironment ClientHome::environment() const
{
    return m_environment;
}

void ClientHome::set(const QString& variable, const QString& value)
{
    m_environment.insert(variable, value);
}

QString ClientHome::gsettings(const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(QStringLiteral("gsettings"), arguments);
    // A time-out or failure gives a marker text with the error output, so a comparison with an
    // expected setting fails and shows the reason.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<gsettings failed: %1>")
            .arg(QString::fromUtf8(process.readAllStandardError()));
    // Drops the final newline. Texts keep the quotes that gsettings prints, so a mode reads
    // 'manual' with its quotes.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString ClientHome::proxySetting(const QString& schemaSuffix, const QString& key) const
{
    // An empty suffix means the root schema; "http" gives org.gnome.system.proxy.http.
    const QString schema = schemaSuffix.isEmpty()
                               ? QStringLiteral("org.gnome.system.proxy")
                               : QStringLiteral("org.gnome.system.proxy.") + schemaSuffix;
    return gsettings({QStringLiteral("get"), schema, key});
}

QString ClientHome::dataFolder() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("data/Corvel/Corvel Pro"));
}

ClientProcess::ClientProcess(const ClientHome& home)
{
    m_process.setProcessEnvironment(home.environment());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral(CORVEL_PRO_PATH), {});
    m_process.waitForStarted(30000);
}

ClientProcess::~ClientProcess()
{
    if (!running())
        return;
    m_process.kill();
    // Waits for the kill to take effect, so the child no longer uses the home when the next step
    // starts or the folder is removed.
    m_process.waitForFinished(30000);
}

QString ClientProcess::log()
{
    // readAll() returns only what came since the last call, so it is appended. waitForLog()
    // therefore also finds a line that was written, or already read, before it was called.
    m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
}

bool ClientProcess::waitForLog(const QString& text, int timeoutMs)
{
    return waitUntil([&] { return log().contains(text); }, timeoutMs);
}

bool ClientProcess::waitForExit(int timeoutMs)
{
    const bool ended = waitUntil([&] { return !running(); }, timeoutMs);
    // Collects the output still waiting when the child ended.
    log();
    return ended;
}

// Sends any signal, where QProcess::terminate() knows only SIGTERM. Call it only while the child
// runs: afterwards processId() is 0, and kill() with 0 signals the test's own process group.
void ClientProcess::terminate(int signalNumber)
{
    ::kill(pid_t(m_process.processId()), signalNumber);
}
