#include "main/single_instance.h"
#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <gtest/gtest.h>

namespace {

// The first launch listens; a later one is refused and asks the first for its
// window, which the first hears as an activation request.
TEST(SingleInstanceTest, ASecondLaunchAsksTheFirstForItsWindow)
{
    ScratchDir folder;
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    SingleInstance second(folder.path());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(waitUntil([&] { return activations.size() == 1; }));

    SingleInstance third(folder.path());
    EXPECT_FALSE(third.claim());
    EXPECT_TRUE(waitUntil([&] { return activations.size() == 2; }));
}

// A client that crashed left its lock file (with a process that is gone) and
// its socket file: the next launch takes both over instead of refusing.
TEST(SingleInstanceTest, LeftoversOfACrashedClientAreTakenOver)
{
    ScratchDir folder;
    SingleInstance probe(folder.path());
    // A process that has ended: its id is in the lock file QLockFile writes.
    QProcess ended;
    ended.start(QStringLiteral("sleep"), {QStringLiteral("0.2")});
    ASSERT_TRUE(ended.waitForStarted(10000));
    const qint64 pid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(10000));
    QFile lock(probe.lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(pid) + "\ncorvel-pro\n" + QSysInfo::machineHostName().toUtf8() +
               "\n");
    lock.close();
    // A file where the socket was, which nobody listens on.
    QFile leftover(probe.socketPath());
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    SingleInstance next(folder.path());
    ASSERT_TRUE(next.claim());
    QSignalSpy activations(&next, &SingleInstance::activationRequested);
    SingleInstance later(folder.path());
    EXPECT_FALSE(later.claim()) << "the new instance holds the lock";
    EXPECT_TRUE(waitUntil([&] { return activations.size() == 1; }))
        << "and answers on the replaced socket";
}

} // namespace
