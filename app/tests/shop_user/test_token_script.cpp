#include "webview/token_script.h"

#include <QJSEngine>
#include <QJSValue>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Runs the script in a plain JavaScript engine with a stand-in window whose
// origin is given; answers what it stored under "authorization" (or
// "<none>") and what it wrote to the console.
struct ScriptRun
{
    QString stored;
    QString console;
};

ScriptRun runIn(const QString& script, const QString& pageOrigin)
{
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("pageOrigin"), pageOrigin);
    engine.evaluate(QStringLiteral(
        "var stored = '<none>'; var logged = '';"
        "var window = { location: { origin: pageOrigin },"
        "  localStorage: { setItem: function (k, v) { if (k === 'authorization') stored = v; } } };"
        "var console = { log: function (m) { logged += m; } };"));
    const QJSValue result = engine.evaluate(script);
    EXPECT_FALSE(result.isError()) << result.toString().toStdString();
    return {engine.globalObject().property(QStringLiteral("stored")).toString(),
            engine.globalObject().property(QStringLiteral("logged")).toString()};
}

} // namespace

TEST(WebOrigin, AsTheBrowserWritesLocationOrigin)
{
    const struct
    {
        const char* url;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:18081/#/plan/3", "http://127.0.0.1:18081"},
        {"http://127.0.0.1:18081", "http://127.0.0.1:18081"},
        {"https://Panel.Example.COM:443/path?q=1", "https://panel.example.com"},
        {"http://panel.example:80/", "http://panel.example"},
        {"https://panel.example:8443/", "https://panel.example:8443"},
        {"http://user:secret@panel.example/", "http://panel.example"},
        {"http://[::1]:9000/#/order", "http://[::1]:9000"},
        {"panel.example/#/order", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(webOrigin(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.origin))
            << c.url;
}

TEST(JsStringLiteral, ReadsBackAsTheSameTextInARealEngine)
{
    const char16_t* texts[] = {
        u"plain-token_123",         u"it's \"quoted\"",
        u"back\\slash\\",           u"line\nbreak\r\ttab",
        u"\u2028separators\u2029",  u"');alert(1);//",
        u"\");alert(1);//",         u"</script><script>alert(1)</script>",
        u"汉字 and \u0001 control", u"",
    };
    QJSEngine engine;
    for (const char16_t* raw : texts) {
        const QString text = QString::fromUtf16(raw);
        const QString literal = jsStringLiteral(text);
        EXPECT_FALSE(literal.contains(QLatin1Char('\n')));
        EXPECT_FALSE(literal.contains(QLatin1String("</script")));
        const QJSValue value = engine.evaluate(literal);
        ASSERT_TRUE(value.isString()) << literal.toStdString();
        EXPECT_EQ(value.toString(), text) << literal.toStdString();
    }
}

TEST(TokenScript, StoresTheTokenOnlyOnThePanelsOwnOrigin)
{
    const QString panel = QStringLiteral("http://127.0.0.1:18081");
    const QString hostile = QStringLiteral("tok'en\");window.stolen=1;//\n");
    const struct
    {
        std::optional<QString> token;
        QString pageOrigin;
        QString stored;
    } cases[] = {
        {QStringLiteral("abc123"), panel, QStringLiteral("abc123")},
        {hostile, panel, hostile},
        {QStringLiteral("abc123"), QStringLiteral("https://pay.example"), QStringLiteral("<none>")},
        // Another port is another origin.
        {QStringLiteral("abc123"), QStringLiteral("http://127.0.0.1:18080"),
         QStringLiteral("<none>")},
        {std::nullopt, panel, QStringLiteral("<none>")},
    };
    for (const auto& c : cases) {
        const QString script = tokenScript(QUrl(panel + QStringLiteral("/#/order")), c.token);
        EXPECT_TRUE(script.startsWith(QStringLiteral("// 设置用户认证信息\n")));
        const ScriptRun run = runIn(script, c.pageOrigin);
        EXPECT_EQ(run.stored, c.stored) << c.pageOrigin.toStdString();
        EXPECT_EQ(run.console, QStringLiteral("CorvelPro client initialized"));
    }
}

TEST(TokenScript, WithoutAnOriginNothingIsStored)
{
    const ScriptRun run = runIn(tokenScript(QUrl(), QStringLiteral("abc")), QString());
    EXPECT_EQ(run.stored, QStringLiteral("<none>"));
}

// The token travels only where nobody on the way can read it: https, or
// plain http that never leaves this machine.
TEST(TokenScript, OnlyHttpsOrLoopbackPagesGetTheToken)
{
    const struct
    {
        const char* page;
        bool carries;
    } cases[] = {
        {"https://panel.example/#/order", true},
        {"https://203.0.113.7:8443/#/plan/1", true},
        {"http://127.0.0.1:18081/#/order", true},
        {"http://127.8.9.10/", true},
        {"http://localhost:8080/", true},
        {"http://[::1]:9000/", true},
        {"http://panel.example/#/order", false},
        {"http://192.168.1.10/#/order", false},
        {"http://localhost.panel.example/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"https:///nohost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const QUrl page(QString::fromLatin1(c.page));
        EXPECT_EQ(mayCarryToken(page), c.carries);
        const ScriptRun run = runIn(tokenScript(page, QStringLiteral("abc")), webOrigin(page));
        EXPECT_EQ(run.stored, c.carries ? QStringLiteral("abc") : QStringLiteral("<none>"));
    }
}
