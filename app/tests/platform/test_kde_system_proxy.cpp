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

    // The file, the bus and a backup file of this test's own.
    KdeSystemProxy makeProxy(int ownPort = 7896)
    {
        KdeSystemProxy proxy(m_path, m_bus.connect(QStringLiteral("kde-client")),
                             m_dir.filePath(QStringLiteral("kde.json")));
        proxy.setOwnPort(ownPort);
        return proxy;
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

const QString kBypass = QStringLiteral("127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,"
                                       "169.254.0.0/16,fc00::/7,fe80::/10,.local");

TEST_F(KdeSystemProxyTest, SetWritesOurEntriesAndCleanGivesTheUsersFileBack)
{
    writeText(m_path, kUserFile);
    KdeSystemProxy proxy = makeProxy();
    runTask(proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
    runTask(proxy.setProxy(SystemProxy::Kind::Https, QStringLiteral("127.0.0.1"), 7896));
    runTask(proxy.setProxy(SystemProxy::Kind::Socks, QStringLiteral("127.0.0.1"), 7897));

    EXPECT_EQ(readText(m_path),
              QStringLiteral("# written by the user\n"
                             "[Cache Settings]\n"
                             "MaxCacheSize=5120\n"
                             "\n"
                             "[Proxy Settings]\n"
                             "NoProxyFor=localhost,intranet,") +
                  kBypass +
                  QStringLiteral("\n"
                                 "ftpProxy=http://ftp.example.org 21\n"
                                 "Authmode[$e]=0\n"
                                 "httpProxy=http://127.0.0.1 7896\n"
                                 "ReversedException=false\n"
                                 "ProxyType=1\n"
                                 "httpsProxy=http://127.0.0.1 7896\n"
                                 "socksProxy=socks://127.0.0.1 7897\n"
                                 "\n"
                                 "[$Version]\n"
                                 "update_info=kioslave.upd:remove-ksslsettings\n"));
    ASSERT_TRUE(waitForSignals(3));
    EXPECT_EQ(m_signals.lastArgument, QString());
    EXPECT_TRUE(runTask(proxy.isSetByUs()));

    runTask(proxy.cleanProxy());
    EXPECT_EQ(readText(m_path), kUserFile) << "exactly what the user had";
    EXPECT_TRUE(waitForSignals(4));
    EXPECT_FALSE(QFile::exists(proxy.backup().path()));
}

TEST_F(KdeSystemProxyTest, NewFileIsCreatedOwnerOnlyAndCleanTakesOurEntriesAway)
{
    KdeSystemProxy proxy = makeProxy();
    runTask(proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
    EXPECT_EQ(readText(m_path), QStringLiteral("[Proxy Settings]\nhttpProxy=http://127.0.0.1 7896\n"
                                               "NoProxyFor=localhost,") +
                                    kBypass +
                                    QStringLiteral("\nReversedException=false\nProxyType=1\n"));
    EXPECT_EQ(QFile::permissions(m_path) & (QFile::ReadOther | QFile::WriteOther), 0);

    runTask(proxy.cleanProxy());
    EXPECT_EQ(readText(m_path), QStringLiteral("[Proxy Settings]\n"));
    EXPECT_TRUE(waitForSignals(2));

    // Nothing left to give back: no write, no announcement.
    runTask(proxy.cleanProxy());
    QCoreApplication::processEvents();
    EXPECT_EQ(m_signals.count, 2);
}

// Entries that are not ours are never touched: the user's own proxies, a
// local proxy on another port, and entries the user wrote while ours was on.
TEST_F(KdeSystemProxyTest, EntriesThatAreNotOursAreNeverTouched)
{
    const char* files[] = {
        "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.example/proxy.pac\n",
        "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.example.org 3128\n",
        "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1:8118\n",
        "[Proxy Settings]\nProxyType=0\nhttpProxy=http://127.0.0.1 7896\n",
    };
    KdeSystemProxy proxy = makeProxy();
    for (const char* file : files) {
        SCOPED_TRACE(file);
        writeText(m_path, QString::fromUtf8(file));
        EXPECT_FALSE(runTask(proxy.isSetByUs()));
        runTask(proxy.cleanProxy());
        EXPECT_EQ(readText(m_path), QString::fromUtf8(file));
    }

    // Ours, then the user switches to their own script: theirs stays.
    runTask(proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
    const QString theirs = QStringLiteral("[Proxy Settings]\nProxyType=2\n"
                                          "Proxy Config Script=http://new.example/proxy.pac\n");
    writeText(m_path, theirs);
    runTask(proxy.cleanProxy());
    EXPECT_EQ(readText(m_path), theirs);
    EXPECT_FALSE(QFile::exists(proxy.backup().path()));
}

// Killed while connected: a later run, whatever its port, recognises the
// entries by the backup and gives the user's file back.
TEST_F(KdeSystemProxyTest, ALaterRunGivesBackWhatAKilledRunTook)
{
    writeText(m_path, kUserFile);
    {
        KdeSystemProxy killed = makeProxy();
        runTask(killed.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));
    }
    KdeSystemProxy next = makeProxy(17000);
    EXPECT_TRUE(runTask(next.isSetByUs()));
    runTask(next.cleanProxy());
    EXPECT_EQ(readText(m_path), kUserFile);

    // Left by a run without backups (an older version): found by our port.
    writeText(m_path, QStringLiteral("[Proxy Settings]\nProxyType=1\n"
                                     "httpProxy=http://127.0.0.1 17000\n"
                                     "ftpProxy=http://ftp.example.org 21\n"));
    runTask(next.cleanProxy());
    EXPECT_EQ(
        readText(m_path),
        QStringLiteral("[Proxy Settings]\nProxyType=0\nftpProxy=http://ftp.example.org 21\n"));
}

// A kioslaverc that links to the user's dotfiles is changed in place.
TEST_F(KdeSystemProxyTest, LinkedFileStaysALink)
{
    const QString real = m_dir.filePath(QStringLiteral("dotfiles-kioslaverc"));
    writeText(real, kUserFile);
    ASSERT_TRUE(QFile::link(real, m_path));
    KdeSystemProxy proxy = makeProxy();
    runTask(proxy.setProxy(SystemProxy::Kind::Http, QStringLiteral("127.0.0.1"), 7896));

    EXPECT_TRUE(QFileInfo(m_path).isSymLink());
    EXPECT_TRUE(readText(real).contains(QStringLiteral("httpProxy=http://127.0.0.1 7896\n")));
    runTask(proxy.cleanProxy());
    EXPECT_TRUE(QFileInfo(m_path).isSymLink());
    EXPECT_EQ(readText(real), kUserFile);
}

TEST_F(KdeSystemProxyTest, CleanWithoutAFileCreatesNothing)
{
    KdeSystemProxy proxy = makeProxy();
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
    EXPECT_FALSE(readText(kioslaverc).contains(QStringLiteral("ProxyType")));
    EXPECT_FALSE(readText(kioslaverc).contains(QStringLiteral("127.0.0.1")));
    if (gnome) {
        EXPECT_EQ(gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
                  QStringLiteral("'none'"));
    }
}

} // namespace

#include "test_kde_system_proxy.moc"
