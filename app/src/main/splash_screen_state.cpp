/*
 * Drives start-up as a coroutine that publishes progress and repeats until an attempt succeeds or
 * the screen is destroyed. start() launches initializeApp, which loops over runAttempt and emits
 * finished on success; the work itself goes through the current StartUpSteps. Both coroutines are
 * static and hold the screen by QPointer, because it can be deleted during a wait. After each wait
 * the pointer must be checked before the screen is touched.
 */
#include "main/splash_screen_state.h"

#include "main/start_up.h"
#include "platform/window_manager.h"
#include "translation/clash_translation.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QTimer>
#include <exception>
#include <optional>

namespace {

// Null selects the program's own steps. The pointer is not owned, and runAttempt keeps a reference
// through a whole attempt, so a replacement must outlive that.
StartUpSteps* g_steps = nullptr;

// Raised inside an attempt when the screen went away during a wait, so the
// driver stops without navigating or retrying.
struct ScreenGone
{};

void requireScreen(const QPointer<SplashScreenState>& self)
{
    if (!self)
        throw ScreenGone{};
}

} // namespace

StartUpSteps& StartUpSteps::current()
{
    static ProgramStartUpSteps program;
    return g_steps ? *g_steps : program;
}

void StartUpSteps::setCurrent(StartUpSteps* steps)
{
    g_steps = steps;
}

QCoro::Task<bool> ProgramStartUpSteps::initAppService()
{
    return ::initAppService();
}

QCoro::Task<void> ProgramStartUpSteps::applyWindowSize(bool signedIn)
{
    // The signed-out size equals the one initWindow gives the window at first.
    const QSize size = signedIn ? QSize(800, 500) : QSize(400, 600);
    WindowManager::instance().setSize(size);
    WindowManager::instance().setMinimumSize(size);
    co_return;
}

QCoro::Task<void> ProgramStartUpSteps::pause(int ms)
{
    // The timer lives in the coroutine's frame, so it survives the suspension. It must be running
    // before the await, as QCoro does not wait for an inactive timer.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

SplashScreenState::SplashScreenState(QObject* parent)
    : QObject(parent), m_statusText(QStringLiteral("正在启动..."))
{}

void SplashScreenState::start()
{
    if (m_started)
        return;
    // Set before the call because a QCoro task runs at once, up to its first wait. It also runs on
    // after the returned task object is dropped.
    m_started = true;
    initializeApp(QPointer<SplashScreenState>(this));
}

QString SplashScreenState::statusText() const
{
    // The stored text is the untranslated lookup key; translating on each read follows the current
    // language.
    return ClashTranslations::instance().translate(m_statusText);
}

void SplashScreenState::setStatus(const QString& text, double progress)
{
    m_statusText = text;
    m_progress = progress;
    Q_EMIT statusChanged();
}

QCoro::Task<bool> SplashScreenState::runAttempt(QPointer<SplashScreenState> self)
{
    StartUpSteps& steps = StartUpSteps::current();
    self->setStatus(QStringLiteral("初始化基础服务..."), 0.2);
    co_await steps.pause(300);
    requireScreen(self);

    self->setStatus(QStringLiteral("获取节点配置..."), 0.5);
    const bool signedIn = co_await steps.initAppService();
    requireScreen(self);

    self->setStatus(QStringLiteral("启动代理服务..."), 0.7);
    co_await steps.pause(300);
    requireScreen(self);

    self->setStatus(QStringLiteral("准备界面..."), 0.8);
    if (isDesktop()) {
        co_await steps.applyWindowSize(signedIn);
        requireScreen(self);
    }
    co_await steps.pause(500);
    requireScreen(self);

    self->setStatus(
        signedIn ? QStringLiteral("高可用启动完成") : QStringLiteral("缓存模式启动完成"), 1.0);
    co_await steps.pause(300);
    requireScreen(self);
    co_return signedIn;
}

QCoro::Task<void> SplashScreenState::initializeApp(QPointer<SplashScreenState> self)
{
    while (self) {
        ++self->m_attempts;
        Q_EMIT self->attemptsChanged();

        // co_await is not allowed in a catch block, so the handlers record the failure and the
        // pause before the next attempt comes after them.
        std::optional<QString> failure;
        bool signedIn = false;
        try {
            signedIn = co_await runAttempt(self);
        } catch (const ScreenGone&) {
            co_return;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (!self)
            co_return;
        if (!failure) {
            Q_EMIT self->finished(signedIn);
            co_return;
        }
        qDebug().noquote() << QStringLiteral("初始化失败: ") + *failure;
        self->setStatus(QStringLiteral("初始化失败，请重试"), 0.0);
        co_await StartUpSteps::current().pause(2000);
    }
}
