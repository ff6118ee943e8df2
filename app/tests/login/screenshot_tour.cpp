// Walks the client through its screens against the demo provider and saves
// a picture of each, in the light and the dark theme, for a person to look
// at. Not a test: scripts/screenshots.sh runs it under Xvfb.
//   screenshot_tour OUTPUT_DIR
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "qml_driver.h"
#include "screen/login/navigator.h"
#include "service/clash_service.h"
#include "service/panel/user_service.h"

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(CorvelPlugin)

namespace {

class Tour
{
public:
    Tour(QmlDriver& app, QString folder, QString theme)
        : m_app(app), m_folder(std::move(folder)), m_theme(std::move(theme))
    {}

    // Lets animations settle, then saves <name>-<theme>.png.
    void shoot(const QString& name)
    {
        QTest::qWait(900);
        const QString path =
            QDir(m_folder).filePath(name + QLatin1Char('-') + m_theme + QStringLiteral(".png"));
        std::printf("%s %s\n", m_app.saveScreenshot(path) ? "saved  " : "FAILED ",
                    qPrintable(path));
    }
    // Clicks the named item if the screen has one; says so when it does not.
    bool click(const QString& name)
    {
        if (m_app.click(name))
            return true;
        std::printf("skipped: no item \"%s\" on screen\n", qPrintable(name));
        return false;
    }

private:
    QmlDriver& m_app;
    QString m_folder;
    QString m_theme;
};

void visit(const QString& folder, bool dark)
{
    QmlDriver app;
    Tour tour(app, folder, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    runTask(app.preferences().setBool(QStringLiteral("dark_theme"), dark));
    app.panel().setSwitch({{"versions", {{"linux", {{"9.9.9", "{{panel}}/download/new"}}}}}});
    app.launch();
    if (!app.waitForText(QStringLiteral("发现新版本"))) {
        std::printf("the login screen did not come up\n");
        return;
    }
    tour.shoot(QStringLiteral("login-update-dialog"));
    tour.click(QStringLiteral("下次再说"));
    app.panel().resetSwitches();
    tour.shoot(QStringLiteral("login"));

    tour.click(QStringLiteral("注册"));
    tour.shoot(QStringLiteral("login-sign-up"));
    tour.click(QStringLiteral("登录"));
    tour.click(QStringLiteral("忘记密码(可跳转到最新官网地址)"));
    tour.shoot(QStringLiteral("login-recover"));
    tour.click(QStringLiteral("返回"));
    app.type(QStringLiteral("邮箱"), QStringLiteral("demo@corvel.local"));
    app.type(QStringLiteral("密码"), QStringLiteral("wrong-password"));
    tour.click(QStringLiteral("登录"));
    app.waitForText(QStringLiteral("错误"));
    tour.shoot(QStringLiteral("login-error"));

    // The offline card: a cached account and no network.
    UserService& users = app.users();
    users.setToken(app.demoToken());
    runTask(users.init());
    app.networkDown();
    Navigator::instance().showLogin();
    if (app.waitFor(QStringLiteral("离线使用"), 20000)) {
        tour.shoot(QStringLiteral("login-offline"));
        // The card with a failed sign-in's notice: neither covers the other.
        app.type(QStringLiteral("邮箱"), QStringLiteral("demo@corvel.local"));
        app.type(QStringLiteral("密码"), QStringLiteral("corvel-demo-2026"));
        tour.click(QStringLiteral("登录"));
        app.waitForText(QStringLiteral("Error"));
        tour.shoot(QStringLiteral("login-offline-error"));
    }
    app.networkUp();
    users.clearToken();
    Navigator::instance().showLogin();

    app.waitFor(QStringLiteral("邮箱"));
    // The plans fail to load at first, for the shop's error state.
    app.panel().setSwitch({{"get_plans", {{"status", 500}}}});
    app.type(QStringLiteral("邮箱"), QStringLiteral("demo@corvel.local"));
    app.type(QStringLiteral("密码"), QStringLiteral("corvel-demo-2026"));
    tour.click(QStringLiteral("登录"));
    if (!app.waitForScreen(QStringLiteral("main"), 60000)) {
        std::printf("the main screen did not come up\n");
        return;
    }
    tour.shoot(QStringLiteral("main-connect"));
    if (tour.click(QStringLiteral("connectButton")) && app.waitFor(QStringLiteral("断开连接"))) {
        tour.shoot(QStringLiteral("main-connected"));
        tour.click(QStringLiteral("connectButton"));
        app.waitFor(QStringLiteral("连接"));
    }
    if (tour.click(QStringLiteral("nodeButton"))) {
        tour.shoot(QStringLiteral("main-proxy"));
        // The proxy page covers the tab bar until it is left.
        tour.click(QStringLiteral("backButton"));
        QTest::qWait(600);
    }
    // No groups: the empty state with the core's state and the reload button.
    if (auto* clash = ServiceRegistry::instance().find<ClashService>()) {
        clash->setProxies(nlohmann::ordered_json::object());
        if (tour.click(QStringLiteral("nodeButton"))) {
            tour.shoot(QStringLiteral("main-proxy-empty"));
            tour.click(QStringLiteral("reloadProxies"));
            app.waitFor(QStringLiteral("proxyGroup:节点选择"), 20000);
            tour.click(QStringLiteral("backButton"));
            QTest::qWait(600);
        }
    }
    if (tour.click(QStringLiteral("商店"))) {
        app.waitFor(QStringLiteral("retryPlans"), 20000);
        tour.shoot(QStringLiteral("main-shop-error"));
        // A slow answer for the retry, to see the loading indicator.
        app.panel().setSwitch({{"get_plans", {{"delay_ms", 5000}}}});
        tour.click(QStringLiteral("retryPlans"));
        app.waitFor(QStringLiteral("plansLoading"), 5000);
        tour.shoot(QStringLiteral("main-shop-loading"));
        app.waitFor(QStringLiteral("planCard"), 20000);
        app.panel().resetSwitches();
        tour.shoot(QStringLiteral("main-shop"));
    }
    // The avatar service cannot be reached here: the initials stand in.
    if (tour.click(QStringLiteral("我的")))
        tour.shoot(QStringLiteral("main-user"));
    if (tour.click(QStringLiteral("aboutButton"))) {
        tour.shoot(QStringLiteral("about"));
        tour.click(QStringLiteral("aboutClose"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot_tour OUTPUT_DIR\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    visit(folder, false);
    visit(folder, true);
    return 0;
}
