#include "base/service_registry.h"
#include "constant/constant.h"
#include "screen/shop/plan_card_state.h"
#include "screen/user/tile_button_state.h"
#include "session_fixture.h"
#include "ui/dialog_service.h"
#include "webview/panel_page.h"
#include "webview/web_view_windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>

namespace {

// The page's stored token as text ("null" when there is none).
const auto kStoredToken = QStringLiteral("String(localStorage.getItem('authorization'))");

// Receives what a page's script answered.
class ScriptSink : public QObject
{
    Q_OBJECT

public:
    std::optional<QString> answer;
    Q_INVOKABLE void take(const QString& value) { answer = value; }
};

// The demo provider's pages opened in real web view windows (offscreen),
// with the session signed in to the demo account.
class WebViewWindowTest : public SessionFixture
{
protected:
    WebViewWindowTest()
    {
        // The browser writes its storage for a while after a profile goes, so
        // it lives in the app's (throw-away) data folder, one per test.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        storage = WebViewWindows::defaultOptions().storagePath + QLatin1Char('-') +
                  QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                  QString::fromUtf8(test->name());
        const WebViewWindows::Options options{storage, Constant::settings().clientKey()};
        auto created = std::make_unique<WebViewWindows>(options);
        windows = created.get();
        auto& registry = ServiceRegistry::instance();
        registry.put(std::move(created), ServiceRegistry::Lifetime::Removable);
        auto dialogService = std::make_unique<DialogService>();
        dialogs = dialogService.get();
        registry.put(std::move(dialogService));
        users = &registerUserService();
        token = demoToken();
        users->setToken(token);
    }

    QString apiAddress() const { return address(panel.apiPort()); }

    static QObject* view(QQuickWindow* window)
    {
        return window->findChild<QObject*>(QStringLiteral("webView"));
    }

    // Waits until the window's document is the address, fully loaded. Asked
    // of the page itself: the view's own url changes before it navigates.
    static bool waitLoaded(QQuickWindow* window, const QString& url)
    {
        const QString loaded = QStringLiteral("location.href + ' ' + document.readyState");
        const QString expected = QUrl(url).toString() + QStringLiteral(" complete");
        return waitUntil([&] { return view(window) && evaluate(window, loaded, 2000) == expected; },
                         60000);
    }

    // Runs the expression in the page and answers its value as text.
    static QString evaluate(QQuickWindow* window, const QString& expression, int timeoutMs = 30000)
    {
        QQmlEngine* engine = qmlEngine(window);
        ScriptSink sink;
        QJSValue makeCallback = engine->evaluate(
            QStringLiteral("(function (sink) { return function (v) { sink.take(String(v)); }; })"));
        QJSEngine::setObjectOwnership(&sink, QJSEngine::CppOwnership);
        const QJSValue callback = makeCallback.call({engine->newQObject(&sink)});
        QMetaObject::invokeMethod(view(window), "runJavaScript", Q_ARG(QString, expression),
                                  Q_ARG(QJSValue, callback));
        if (!waitUntil([&] { return sink.answer.has_value(); }, timeoutMs))
            return QStringLiteral("<no answer>");
        return *sink.answer;
    }

    QString storage;
    WebViewWindows* windows = nullptr;
    DialogService* dialogs = nullptr;
    UserService* users = nullptr;
    QString token;
};

TEST_F(WebViewWindowTest, PanelPageIsSignedInAndOtherOriginsGetNoToken)
{
    const QString page = apiAddress() + QStringLiteral("/#/profile");
    QQuickWindow* window = openPanelPage(page);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(800, 500));
    EXPECT_EQ(window->title(), QString());
    ASSERT_TRUE(waitLoaded(window, page));

    EXPECT_EQ(evaluate(window, kStoredToken), token);
    EXPECT_TRUE(waitUntil([&] {
        return evaluate(window, QStringLiteral("document.getElementById('account').textContent")) ==
               QLatin1String(kEmail);
    })) << "the panel page signs in with the stored token";
    const QString agent = evaluate(window, QStringLiteral("navigator.userAgent"));
    EXPECT_TRUE(agent.endsWith(QLatin1Char(' ') + Constant::settings().clientKey()))
        << agent.toStdString();

    // The same window moves on to another site (another port is another origin).
    const QString elsewhere = address(panel.panelPort()) + QStringLiteral("/#/order");
    view(window)->setProperty("url", QUrl(elsewhere));
    ASSERT_TRUE(waitLoaded(window, elsewhere));
    EXPECT_EQ(evaluate(window, kStoredToken), QStringLiteral("null"));
    EXPECT_EQ(evaluate(window, QStringLiteral("document.getElementById('account').textContent")),
              QStringLiteral("未登录"));
}

TEST_F(WebViewWindowTest, EachPressOpensAWindowAndEachCloseHintsOnceUnlessADialogIsOpen)
{
    Plan plan;
    plan.id = 1;
    plan.name = QStringLiteral("标准版");
    PlanCardState card;
    card.setPlanValue(QVariant::fromValue(plan));
    card._onPressed();
    card._onPressed();
    ASSERT_TRUE(waitUntil([&] { return windows->windows().size() == 2; }, 30000));

    const QString page = apiAddress() + QStringLiteral("/#/plan/1");
    const QList<QQuickWindow*> open = windows->windows();
    for (QQuickWindow* window : open) {
        ASSERT_TRUE(waitLoaded(window, page));
        EXPECT_EQ(evaluate(window, kStoredToken), token);
    }
    EXPECT_FALSE(dialogs->isDialogOpen()) << "no hint while the windows are open";

    QSignalSpy closed(windows, &WebViewWindows::windowClosed);
    open[0]->close();
    ASSERT_TRUE(waitUntil([&] { return dialogs->isDialogOpen(); }));
    EXPECT_EQ(dialogs->title(), QStringLiteral("提示"));
    EXPECT_EQ(dialogs->text(), QStringLiteral("如果支付成功，请重新登录以使用最新订阅。"
                                              "如果页面没有正常加载，请尝试开/关代理后重试。"));
    EXPECT_EQ(dialogs->buttons(), QStringList{QStringLiteral("OK")});

    // The second window closes while the hint is still on show: no second hint.
    open[1]->close();
    ASSERT_EQ(closed.count(), 2);
    QSignalSpy changed(dialogs, &DialogService::dialogChanged);
    waitUntil([] { return false; }, 500); // well past the hint's 100 ms delay
    EXPECT_EQ(dialogs->queued(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(windows->windows().isEmpty());
    dialogs->choose(0);
    EXPECT_FALSE(dialogs->isDialogOpen());
}

TEST_F(WebViewWindowTest, TilesOpenTheirPageSignedIn)
{
    const QString page = apiAddress() + QStringLiteral("/#/order");
    TileButtonState tile;
    EXPECT_FALSE(tile.launchUrl(QString()));
    EXPECT_TRUE(windows->windows().isEmpty());

    QSignalSpy opened(windows, &WebViewWindows::windowOpened);
    EXPECT_TRUE(tile.launchUrl(page));
    EXPECT_TRUE(tile.launchUrl(page));
    ASSERT_EQ(opened.count(), 2) << "the same address twice opens two windows";
    for (QQuickWindow* window : windows->windows()) {
        ASSERT_TRUE(waitLoaded(window, page));
        EXPECT_EQ(evaluate(window, kStoredToken), token);
    }

    // Closing an account page's window brings no purchase hint.
    QSignalSpy closed(windows, &WebViewWindows::windowClosed);
    for (QQuickWindow* window : windows->windows())
        window->close();
    ASSERT_EQ(closed.count(), 2);
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(dialogs->isDialogOpen());
}

// Signing out closes the panel pages and forgets the token their pages
// stored: a page opened afterwards finds none. What an earlier version kept
// on disk goes too.
TEST_F(WebViewWindowTest, SignOutClosesThePagesAndForgetsTheirToken)
{
    const QString page = apiAddress() + QStringLiteral("/#/profile");
    QQuickWindow* window = openPanelPage(page);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitLoaded(window, page));
    ASSERT_EQ(evaluate(window, kStoredToken), token);
    QDir().mkpath(storage + QStringLiteral("/Local Storage"));
    QSignalSpy closed(windows, &WebViewWindows::windowClosed);

    forgetPanelSignIn();
    EXPECT_TRUE(windows->windows().isEmpty());
    EXPECT_EQ(closed.count(), 0) << "closed by the program: no purchase hint";
    EXPECT_FALSE(QDir(storage).exists());

    users->clearToken();
    QQuickWindow* again = openPanelPage(page);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(waitLoaded(again, page));
    EXPECT_EQ(evaluate(again, kStoredToken), QStringLiteral("null"));
}

// Page addresses come from the network: only http and https ever open, in
// a window or in the browser.
TEST_F(WebViewWindowTest, OnlyWebAddressesOpen)
{
    TileButtonState tile;
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/",
                                "mailto:a@b.example", "http:///nohost", "/#/order"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(openPanelPage(QString::fromLatin1(address)), nullptr);
        EXPECT_FALSE(tile.launchUrl(QString::fromLatin1(address)));
    }
    EXPECT_TRUE(windows->windows().isEmpty());
}

} // namespace

#include "test_web_view_windows.moc"
