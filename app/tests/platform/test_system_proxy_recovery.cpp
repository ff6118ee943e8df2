#include "http_test_server.h"
#include "isolated_config_home.h"
#include "main/system_proxy_recovery.h"
#include "platform/linux/gnome_system_proxy.h"
#include "service/core_controller.h"
#include "test_env.h"

#include <QProcess>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

const QString kSchema = QStringLiteral("org.gnome.system.proxy");
const QString kHttpSchema = QStringLiteral("org.gnome.system.proxy.http");

void gsettingsSet(const QString& schema, const QString& key, const QString& value)
{
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
}

void resetProxySettings()
{
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("reset-recursively"), kSchema});
}

// Who serves the control port while the proxy port answers.
enum class Control {
    None,             // nothing: no core of ours
    OtherCore,        // a core that does not know this process's secret
    OurCore,          // answers to our secret and runs on the proxy port
    OurCoreElsewhere, // answers to our secret, but its proxy port is another
};

// A control interface that answers GET /configs only to `secret`.
std::unique_ptr<HttpTestServer> controlInterface(QByteArray secret, int mixedPort)
{
    return std::make_unique<HttpTestServer>([secret, mixedPort](const HttpTestServer::Request& r) {
        if (r.header("Authorization") != "Bearer " + secret)
            return std::optional(HttpTestServer::Reply{401, {}, R"({"message":"Unauthorized"})"});
        return std::optional(HttpTestServer::Reply{200,
                                                   {},
                                                   QByteArray(R"({"port":0,"mixed-port":)") +
                                                       QByteArray::number(mixedPort) + '}'});
    });
}

// At start, before sign-in: settings a crashed or killed run left on our port
// are kept only while our own core serves it; the user's own are never touched.
TEST(SystemProxyRecoveryTest, GivesBackOurSettingsUnlessOurCoreServesThePort)
{
    ASSERT_FALSE(isolatedConfigHome().isEmpty());
    if (!GnomeSystemProxy::isAvailable())
        GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    const QByteArray ourSecret = CoreController::secret().toLatin1();
    const struct
    {
        const char* name;
        const char* host; // what the settings point at
        bool otherPort;   // at another port than ours
        bool listening;   // something answers on the port
        Control control;
        bool restored;
    } cases[] = {
        {"ours, nothing listening", "127.0.0.1", false, false, Control::None, true},
        {"ours, another program answers", "127.0.0.1", false, true, Control::None, true},
        {"ours, another core answers", "127.0.0.1", false, true, Control::OtherCore, true},
        {"ours, our core on another port", "127.0.0.1", false, true, Control::OurCoreElsewhere,
         true},
        {"ours, our core answers", "127.0.0.1", false, true, Control::OurCore, false},
        {"the user's own proxy on our port number", "proxy.example", false, false, Control::None,
         false},
        {"the user's own local proxy", "127.0.0.1", true, false, Control::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetProxySettings();
        ScratchDir dir;
        QTcpServer listener;
        QTcpServer unused;
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(unused.listen(QHostAddress::LocalHost, 0));
        const int port = listener.serverPort();
        const quint16 closedPort = unused.serverPort();
        unused.close();
        if (!c.listening)
            listener.close();

        std::unique_ptr<HttpTestServer> control;
        if (c.control != Control::None) {
            const QByteArray secret =
                c.control == Control::OtherCore ? "another-secret" : ourSecret;
            control =
                controlInterface(secret, c.control == Control::OurCoreElsewhere ? port + 1 : port);
            ASSERT_TRUE(control->listen());
        }
        const int controllerPort = control ? control->port() : closedPort;

        const QString host = QString::fromLatin1(c.host);
        const int target = c.otherPort ? closedPort : port;
        GnomeSystemProxy proxy(dir.filePath(QStringLiteral("gnome.json")));
        if (host == u"127.0.0.1" && !c.otherPort) {
            // As our earlier run left them.
            runTask(proxy.setProxy(SystemProxy::Kind::Http, host, target));
        } else {
            gsettingsSet(kHttpSchema, QStringLiteral("host"), host);
            gsettingsSet(kHttpSchema, QStringLiteral("port"), QString::number(target));
            gsettingsSet(kSchema, QStringLiteral("mode"), QStringLiteral("manual"));
        }
        ASSERT_EQ(gsettingsGet(kSchema, QStringLiteral("mode")), QStringLiteral("'manual'"));
        ASSERT_EQ(gsettingsGet(kHttpSchema, QStringLiteral("host")), u'\'' + host + u'\'');

        EXPECT_EQ(runTask(recoverSystemProxy(proxy, port, controllerPort)), c.restored);
        EXPECT_EQ(gsettingsGet(kSchema, QStringLiteral("mode")),
                  c.restored ? QStringLiteral("'none'") : QStringLiteral("'manual'"));
        if (!c.restored) {
            EXPECT_EQ(gsettingsGet(kHttpSchema, QStringLiteral("host")), u'\'' + host + u'\'');
            EXPECT_EQ(gsettingsGet(kHttpSchema, QStringLiteral("port")), QString::number(target));
        }
    }
    resetProxySettings();
}

} // namespace
