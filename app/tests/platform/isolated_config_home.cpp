/*
 * Points the process at a throwaway configuration folder through environment variables, which the
 * child process started by gsettingsGet inherits. One function-local static owns the folder, so it
 * lasts until static destruction.
 */
#include "isolated_config_home.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

struct IsolatedConfigHome
{
    QTemporaryDir dir;
    IsolatedConfigHome()
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
};

const IsolatedConfigHome& home()
{
    static const IsolatedConfigHome instance;
    return instance;
}

// Runs before main(), ahead of anything that could ask GLib for the folder.
[[maybe_unused]] const bool kSetUpEarly = (home(), true);

} // namespace

QString isolatedConfigHome()
{
    return home().dir.path();
}

QString gsettingsGet(const QString& schema, const QString& key)
{
    QProcess process;
    process.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    // A gsettings that could not start has no exit code to read, so the wait is tested first.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<gsettings failed: %1>")
            .arg(QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
