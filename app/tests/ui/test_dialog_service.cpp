/*
 * Drives the dialog queue from the caller's side: show() hands back a task that finishes with the
 * index of the chosen button, or -1 when there was no choice. Only one dialog is open at a time,
 * and answering it brings up the next.
 */
#include "test_env.h"
#include "ui/dialog_service.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

TEST(DialogServiceTest, DialogsShowOneAtATimeAndReportTheChoice)
{
    DialogService dialogs;
    QCoro::Task<int> first = dialogs.show(QStringLiteral("发现新版本"), QStringLiteral("text"),
                                          {QStringLiteral("下次再说"), QStringLiteral("立即更新")});
    QCoro::Task<int> second =
        dialogs.show(QStringLiteral("提示"), QStringLiteral("t2"), {QStringLiteral("OK")});

    // Neither task has been waited for yet, but the first dialog is already open and the second is
    // queued behind it.
    EXPECT_TRUE(dialogs.isDialogOpen());
    EXPECT_EQ(dialogs.title(), "发现新版本");
    EXPECT_EQ(dialogs.buttons().size(), 2);
    EXPECT_EQ(dialogs.queued(), 1);

    dialogs.choose(5); // no such button: ignored
    EXPECT_EQ(dialogs.title(), "发现新版本");

    // One call both answers the first caller with index 1 and opens the queued dialog.
    dialogs.choose(1);
    EXPECT_EQ(runTask(std::move(first)), 1);
    EXPECT_EQ(dialogs.title(), "提示");
    EXPECT_EQ(dialogs.queued(), 0);

    dialogs.dismiss();
    EXPECT_EQ(runTask(std::move(second)), -1);
    EXPECT_FALSE(dialogs.isDialogOpen());
    EXPECT_TRUE(dialogs.title().isEmpty());
}

TEST(DialogServiceTest, EveryStateChangeIsSignalled)
{
    DialogService dialogs;
    QSignalSpy changed(&dialogs, &DialogService::dialogChanged);
    QCoro::Task<int> only = dialogs.show(QStringLiteral("t"), QString(), {QStringLiteral("OK")});
    // One signal for opening and one for closing.
    EXPECT_EQ(changed.count(), 1);
    dialogs.choose(0);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(runTask(std::move(only)), 0);
    dialogs.dismiss(); // nothing open: nothing happens
    EXPECT_EQ(changed.count(), 2);
}

TEST(DialogServiceTest, DestroyingTheServiceAnswersEveryWaitingCaller)
{
    auto dialogs = std::make_unique<DialogService>();
    QCoro::Task<int> open = dialogs->show(QStringLiteral("a"), QString(), {QStringLiteral("OK")});
    QCoro::Task<int> waiting =
        dialogs->show(QStringLiteral("b"), QString(), {QStringLiteral("OK")});
    // Both tasks outlive the service, so the open and the queued dialog must be answered as it
    // goes, or their callers would wait forever.
    dialogs.reset();
    EXPECT_EQ(runTask(std::move(open)), -1);
    EXPECT_EQ(runTask(std::move(waiting)), -1);
}
