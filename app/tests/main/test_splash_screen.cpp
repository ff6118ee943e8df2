#include "main/splash_screen_state.h"
#include "main/start_up.h"
#include "test_env.h"

#include <QCoro/QCoroTimer>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Records every step the driver takes; pauses are shortened to one turn of
// the event loop so the order, not the clock, is under test.
class RecordingSteps : public StartUpSteps
{
public:
    QStringList log;
    bool signedIn = false;
    int failWindowSizeTimes = 0;
    int failServiceTimes = 0;

    QCoro::Task<bool> initAppService() override
    {
        log << QStringLiteral("initAppService");
        if (failServiceTimes > 0) {
            --failServiceTimes;
            throw std::runtime_error("registry broke");
        }
        co_return signedIn;
    }
    QCoro::Task<void> applyWindowSize(bool loggedIn) override
    {
        log << QStringLiteral("window %1").arg(loggedIn ? u"800x500" : u"400x600");
        if (failWindowSizeTimes > 0) {
            --failWindowSizeTimes;
            throw std::runtime_error("resize refused");
        }
        co_return;
    }
    QCoro::Task<void> pause(int ms) override
    {
        log << QStringLiteral("pause %1").arg(ms);
        QTimer timer;
        timer.setSingleShot(true);
        // The retry wait stays a real (short) wait so a test can act during it.
        timer.start(ms == 2000 ? 100 : 0);
        co_await timer;
    }
};

class SplashScreenTest : public ::testing::Test
{
protected:
    void SetUp() override { StartUpSteps::setCurrent(&steps); }
    void TearDown() override { StartUpSteps::setCurrent(nullptr); }

    // Runs the driver to its end and returns the statuses it showed, each as
    // "text@percent".
    QStringList runToEnd(SplashScreenState& state, QSignalSpy& finished)
    {
        QStringList shown;
        QObject::connect(&state, &SplashScreenState::statusChanged, [&] {
            shown
                << QStringLiteral("%1@%2").arg(state.statusText()).arg(int(state.progress() * 100));
        });
        state.start();
        EXPECT_TRUE(waitUntil([&] { return finished.count() > 0; }));
        return shown;
    }

    RecordingSteps steps;
};

TEST_F(SplashScreenTest, SignedOutRunShowsEachStatusInOrder)
{
    SplashScreenState state;
    EXPECT_EQ(state.statusText(), QStringLiteral("正在启动..."));
    EXPECT_EQ(state.progress(), 0.0);
    QSignalSpy finished(&state, &SplashScreenState::finished);

    const QStringList shown = runToEnd(state, finished);

    EXPECT_EQ(
        shown,
        (QStringList{QStringLiteral("初始化基础服务...@20"), QStringLiteral("获取节点配置...@50"),
                     QStringLiteral("启动代理服务...@70"), QStringLiteral("准备界面...@80"),
                     QStringLiteral("缓存模式启动完成@100")}));
    EXPECT_EQ(steps.log, (QStringList{QStringLiteral("pause 300"), QStringLiteral("initAppService"),
                                      QStringLiteral("pause 300"), QStringLiteral("window 400x600"),
                                      QStringLiteral("pause 500"), QStringLiteral("pause 300")}));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.first().first().toBool());
}

TEST_F(SplashScreenTest, SignedInRunSizesForTheMainScreen)
{
    steps.signedIn = true;
    SplashScreenState state;
    QSignalSpy finished(&state, &SplashScreenState::finished);
    const QStringList shown = runToEnd(state, finished);
    EXPECT_EQ(shown.last(), QStringLiteral("高可用启动完成@100"));
    EXPECT_TRUE(steps.log.contains(QStringLiteral("window 800x500")));
    EXPECT_TRUE(finished.first().first().toBool());
}

struct FailureCase
{
    const char* name;
    int windowFailures;
    int serviceFailures;
};

class SplashRetryTest : public SplashScreenTest, public ::testing::WithParamInterface<FailureCase>
{};

// A failed step shows the failure at 0 % for 2 s, then the whole sequence,
// registration included, runs again until it succeeds.
TEST_P(SplashRetryTest, RetriesTheWholeSequenceAfterTwoSeconds)
{
    steps.failWindowSizeTimes = GetParam().windowFailures;
    steps.failServiceTimes = GetParam().serviceFailures;
    SplashScreenState state;
    QSignalSpy finished(&state, &SplashScreenState::finished);
    const QStringList shown = runToEnd(state, finished);

    const int failures = GetParam().windowFailures + GetParam().serviceFailures;
    EXPECT_EQ(shown.count(QStringLiteral("初始化失败，请重试@0")), failures);
    EXPECT_EQ(steps.log.count(QStringLiteral("pause 2000")), failures);
    EXPECT_EQ(steps.log.count(QStringLiteral("initAppService")), failures + 1);
    EXPECT_EQ(state.attempts(), failures + 1);
    EXPECT_EQ(finished.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, SplashRetryTest,
                         ::testing::Values(FailureCase{"windowOnce", 1, 0},
                                           FailureCase{"windowThrice", 3, 0},
                                           FailureCase{"registrationOnce", 0, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SplashScreenTest, ScreenClosedEarlyNeverNavigates)
{
    auto* state = new SplashScreenState;
    QSignalSpy finished(state, &SplashScreenState::finished);
    state->start();
    delete state; // gone while the first pause runs
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(steps.log, QStringList{QStringLiteral("pause 300")});
}

TEST_F(SplashScreenTest, ScreenClosedDuringRetryWaitDoesNotRetry)
{
    steps.failWindowSizeTimes = 1;
    auto* state = new SplashScreenState;
    state->start();
    ASSERT_TRUE(waitUntil([&] { return steps.log.contains(QStringLiteral("pause 2000")); }));
    delete state;
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(steps.log.count(QStringLiteral("initAppService")), 1);
    EXPECT_EQ(steps.log.last(), QStringLiteral("pause 2000"));
}

TEST(StartUp, ServiceRegistrationWithoutSessionServiceIsSignedOut)
{
    EXPECT_FALSE(runTask(initAppService()));
}

} // namespace
