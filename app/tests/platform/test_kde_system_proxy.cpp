#include "isolated_config_home.h"
#include "platform/linux/gnome_system_proxy.h"
#include "platform/linux/kde_system_proxy.h"
#include "platform/linux/linux_system_proxy.h"
#include "private_bus.h"
#include "test_env.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

// Counts the change announcements on the bus, seen from a second connection
// as any running KDE program would see them.
class SignalCounter : public QObject
{
    Q_OBJECT

public:
    int count = 0;
    QString lastArgument = QStringLiteral("<none>");

public Q_SLOTS:
    void reparse(const QString& argument)
    {
        ++count;
        lastArgument = argument;
    }
};

// A user's kioslaverc with other groups, comments, flagged keys and their
// own exceptions; all of it must survive.
const QString kUserFile = QStringLiteral("# written by the user\n"
                                         "[Cache Settings]\n"
                                         "MaxCacheSize=5120\n"
                                         "\n"
                                         "[Proxy Settings]\n"
                                         "NoProxyFor=localhost,intranet\n"
                                         "ftpProxy=http://ftp.example.org 21\n"
                                         "Authmode[$e]=0\n"
                                         "\n"
                                         "[$Version]\n"
                                         "update_info=kioslave.upd:remove-ksslsettings\n");

class KdeSystemProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.isRunning());
        m_path = m_dir.filePath(QStringLiteral("kioslaverc"));
        QDBusConnection observer = m_bus.connect(QStringLiteral("kde-observer"));
        ASSERT_TRUE(observer.connect(
            QString(), QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
            QStringLiteral("reparseSlaveConfiguration"), &m_signals, SLOT(reparse(QString))));
    }

    // Signals travel through the daemon: wait for them rather than poll once.
    bool waitForSignals(int count)
    {
        return waitUntil([&] { return m_signals.count >= count; });
    }

    ScratchDir m_dir;
    PrivateBus m_bus;
    SignalCounter m_signals;
    QString m_path;
};

TEST_F(KdeSystemProxyTest, SetWritesOurEntriesAndKeepsTheRest)
{
    writeText(m_path, kUserFile);
    KdeSystemProxy proxy(m_path, m_bus.connect(QStringLiteral("kde-client")));
    runTask(proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
    runTask(proxy.setProxy(SystemProxy::Kind::Https, QStringLiteral("127.0.0.1"), 7896));
    runTask(proxy.setProxy(SystemProxy::Kind::Socks, QStringLiteral("127.0.0.1"), 7897));

    EXPECT_EQ(readText(m_path), QStringLiteral("# written by the user\n"
                                               "[Cache Settings]\n"
                                               "MaxCacheSize=5120\n"
                                               "\n"
                                               "[Proxy Settings]\n"
                                               "NoProxyFor=localhost,intranet\n"
                                               "ftpProxy=http://ftp.example.org 21\n"
                                               "Authmode[$e]=0\n"
                                               "httpProxy=http://127.0.0.1 7896\n"
                                               "ProxyType=1\n"
                                               "httpsProxy=http://127.0.0.1 7896\n"
                                               "socksProxy=socks://127.0.0.1 7897\n"
                                               "\n"
                                               "[$Version]\n"
                                               "update_info=kioslave.upd:remove-ksslsettings\n"));
    ASSERT_TRUE(waitForSignals(3));
    EXPECT_EQ(m_signals.lastArgument, QString());

    runTask(proxy.cleanProxy());
    EXPECT_EQ(readText(m_path),
              QString(kUserFile).replace(QStringLiteral("Authmode[$e]=0\n"),
                                         QStringLiteral("Authmode[$e]=0\nProxyType=0\n")));
    EXPECT_TRUE(waitForSignals(4));
}

TEST_F(KdeSystemProxyTest, NewFileIsCreatedAndCleanLeavesForeignProxies)
{
    KdeSystemProxy proxy(m_path, m_bus.connect(QStringLiteral("kde-client")));
    runTask(proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
    EXPECT_EQ(readText(m_path),
              QStringLiteral("[Proxy Settings]\nhttpProxy=http://127.0.0.1 7896\nProxyType=1\n"));
    EXPECT_EQ(QFile::permissions(m_path) & (QFile::ReadOther | QFile::WriteOther), 0);

    // The user points https at their own server; cleaning removes only ours.
    writeText(m_path, readText(m_path) + QStringLiteral("httpsProxy=http://10.1.2.3:8080\n"));
    runTask(proxy.cleanProxy());
    EXPECT_EQ(readText(m_path),
              QStringLiteral("[Proxy Settings]\nProxyType=0\nhttpsProxy=http://10.1.2.3:8080\n"));
    EXPECT_TRUE(waitForSignals(2));

    // Nothing left to switch off: no write, no announcement.
    runTask(proxy.cleanProxy());
    QCoreApplication::processEvents();
    EXPECT_EQ(m_signals.count, 2);
}

// A kioslaverc that links to the user's dotfiles is changed in place.
TEST_F(KdeSystemProxyTest, LinkedFileStaysALink)
{
    const QString real = m_dir.filePath(QStringLiteral("dotfiles-kioslaverc"));
    writeText(real, kUserFile);
    ASSERT_TRUE(QFile::link(real, m_path));
    KdeSystemProxy proxy(m_path, m_bus.connect(QStringLiteral("kde-client")));
    runTask(proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));

    EXPECT_TRUE(QFileInfo(m_path).isSymLink());
    EXPECT_TRUE(readText(real).contains(QStringLiteral("httpProxy=http://127.0.0.1 7896\n")));
    runTask(proxy.cleanProxy());
    EXPECT_TRUE(QFileInfo(m_path).isSymLink());
    EXPECT_FALSE(readText(real).contains(QStringLiteral("httpProxy")));
}

TEST_F(KdeSystemProxyTest, CleanWithoutAFileCreatesNothing)
{
    KdeSystemProxy proxy(m_path, m_bus.connect(QStringLiteral("kde-client")));
    runTask(proxy.cleanProxy());
    EXPECT_FALSE(QFile::exists(m_path));
}

// Which desktops the Linux facility changes: GNOME's settings whenever the
// schemas exist, KDE's file for a KDE session or an existing file.
TEST(LinuxSystemProxyTest, ChangesEveryDesktopInUse)
{
    const QString kioslaverc = QDir(isolatedConfigHome()).filePath(QStringLiteral("kioslaverc"));
    QFile::remove(kioslaverc);
    LinuxSystemProxy proxy;
    const bool gnome = GnomeSystemProxy::isAvailable();

    if (gnome) {
        runTask(proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
        EXPECT_EQ(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                  QStringLiteral("'manual'"));
        EXPECT_FALSE(QFile::exists(kioslaverc)) << "no KDE session, no KDE file";
    }

    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:KDE");
    runTask(proxy.setProxy(SystemProxy::Kind::Socks, QStringLiteral("127.0.0.1"), 7897));
    qunsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_TRUE(readText(kioslaverc).contains(QStringLiteral("socksProxy=socks://127.0.0.1 7897")));

    // The file now exists, so it is cleaned with the GNOME settings.
    runTask(proxy.cleanProxy());
    EXPECT_TRUE(readText(kioslaverc).contains(QStringLiteral("ProxyType=0")));
    EXPECT_FALSE(readText(kioslaverc).contains(QStringLiteral("127.0.0.1")));
    if (gnome) {
        EXPECT_EQ(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                  QStringLiteral("'none'"));
    }
}

} // namespace

#include "test_kde_system_proxy.moc"
