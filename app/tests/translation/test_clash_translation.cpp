/*
 * Checks how a text key and a locale become the text on screen. Some tests call the static lookup
 * with an explicit locale; others set the locale on the process-wide ClashTranslations instance
 * and then translate, with or without parameters. That locale is shared state, so each test that
 * sets it has to clear it again. The last test reads the same instance from QML.
 */
#include "translation/clash_translation.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// Only en_US and zh_CN have tables. zh_TW, en_GB and fr_FR are here to exercise the fallbacks.
const TranslationLocale kEnUs{QStringLiteral("en"), QStringLiteral("US")};
const TranslationLocale kZhCn{QStringLiteral("zh"), QStringLiteral("CN")};
const TranslationLocale kZhTw{QStringLiteral("zh"), QStringLiteral("TW")};
const TranslationLocale kEnGb{QStringLiteral("en"), QStringLiteral("GB")};
const TranslationLocale kFrFr{QStringLiteral("fr"), QStringLiteral("FR")};

// Restores the process-wide locale so tests do not leak into each other.
class TranslationTest : public ::testing::Test
{
protected:
    // Being in the destructor, the reset also happens when an ASSERT leaves a test early.
    ~TranslationTest() override { ClashTranslations::instance().setCurrentLocale(std::nullopt); }
    ClashTranslations& translations = ClashTranslations::instance();
};

} // namespace

// Both tables hold the same keys, none with an empty text.
TEST(TranslationTableTest, BothTablesAreComplete)
{
    // value() gives an empty table for a name that is not there. If one of the two names were
    // wrong, the loop over the other table would report each of its keys as missing.
    const auto& tables = ClashTranslations::keys();
    ASSERT_EQ(tables.size(), 2);
    const auto& english = tables.value(QStringLiteral("en_US"));
    const auto& chinese = tables.value(QStringLiteral("zh_CN"));
    // One pass per direction: this one finds keys that Chinese lacks, the next one keys that
    // English lacks. Either alone would miss extra keys on the other side.
    for (auto it = english.cbegin(); it != english.cend(); ++it) {
        EXPECT_TRUE(chinese.contains(it.key())) << it.key().toStdString();
        EXPECT_FALSE(it.value().isEmpty()) << it.key().toStdString();
    }
    for (auto it = chinese.cbegin(); it != chinese.cend(); ++it) {
        EXPECT_TRUE(english.contains(it.key())) << it.key().toStdString();
        EXPECT_FALSE(it.value().isEmpty()) << it.key().toStdString();
    }
}

struct LookupCase
{
    // Empty means that no locale has been chosen yet, which differs from a locale without a table.
    std::optional<TranslationLocale> locale;
    const char* key;
    const char* expected;
};

// Needs no locale reset, because lookup takes the locale as an argument and the test leaves the
// shared instance alone.
class LookupTest : public ::testing::TestWithParam<LookupCase>
{};

// For example zh_TW has no table of its own, so "OK" is read from zh_CN and gives "好的". fr_FR has
// neither a table nor a sibling, so "Is running" comes from en_US.
TEST_P(LookupTest, ExactTableThenSameLanguageThenEnglishForOtherLanguages)
{
    const LookupCase& c = GetParam();
    // The literals are UTF-8 bytes, so both key and expected text go through fromUtf8 before they
    // meet a QString.
    EXPECT_EQ(ClashTranslations::lookup(QString::fromUtf8(c.key), c.locale),
              QString::fromUtf8(c.expected))
        << (c.locale ? c.locale->name().toStdString() : "none") << " " << c.key;
}

// A row that expects its own key back, such as "OK" in English, passes both when the table maps
// the key to itself and when the table lacks it. Keys are not always the English wording: "Is
// running" shows as "clash is now running.", so changing a key to match its text breaks the
// lookup. In the last row "z_" does not begin "zh_CN", so the locale reads English; a match on "z"
// alone would give "好的".
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupTest,
    ::testing::Values(
        LookupCase{kZhCn, "Is running", "CorvelPro正在运行"},
        LookupCase{kEnUs, "Is running", "clash is now running."},
        LookupCase{kZhTw, "No Proxies", "没有代理"},
        LookupCase{kEnGb, "Is running", "clash is now running."},
        LookupCase{kEnUs, "No Proxies", "No Proxies"}, LookupCase{kEnUs, "OK", "OK"},
        LookupCase{kZhCn, "OK", "好的"}, LookupCase{kZhTw, "OK", "好的"},
        // A language without a table reads English; a key English lacks
        // shows as itself.
        LookupCase{kFrFr, "Is running", "clash is now running."}, LookupCase{kFrFr, "OK", "OK"},
        LookupCase{kFrFr, "Upload speed", "Upload: @speed"},
        LookupCase{TranslationLocale{QStringLiteral("ja"), QStringLiteral("JP")}, "Download speed",
                   "Download: @speed"},
        // No locale yet: the key itself.
        LookupCase{std::nullopt, "Is running", "Is running"},
        LookupCase{std::nullopt, "连接成功", "连接成功"},
        // A Chinese locale keeps the key the Chinese table lacks, never English.
        LookupCase{kZhTw, "连接成功", "连接成功"}, LookupCase{kEnUs, "连接成功", "连接成功"},
        LookupCase{kZhCn, "连接成功", "连接成功"},
        // The screens' own texts read in English too, and as themselves in Chinese.
        LookupCase{kEnUs, "登录", "Sign in"}, LookupCase{kZhCn, "登录", "登录"},
        LookupCase{kEnGb, "个人中心", "My account"}, LookupCase{kZhTw, "个人中心", "个人中心"},
        LookupCase{kEnUs, "Invalid email!", "Invalid email!"},
        LookupCase{kZhCn, "Invalid email!", "邮箱格式不正确！"},
        LookupCase{kEnUs, "The provider's server is having trouble, try again later",
                   "The provider's server is having trouble, try again later"},
        LookupCase{kZhCn, "The provider's server is having trouble, try again later",
                   "服务商的服务器暂时出现问题，请稍后重试"},
        LookupCase{kZhCn, "No keyring is available: you will need to sign in again next time",
                   "系统没有可用的密钥环，下次启动时需要重新登录"},
        // A settings text that only had a Chinese row reads as its key in English.
        LookupCase{kEnUs, "Enable IPv6", "Enable IPv6"},
        LookupCase{kZhCn, "Enable IPv6", "启用 IPv6"},
        LookupCase{kEnUs, "Payment success, please logout and login again",
                   "Payment success, please logout and login again to use the latest "
                   "subscription"},
        LookupCase{kZhCn, "Payment success, please logout and login again",
                   "支付成功，请重新登录以使用最新的订阅"},
        LookupCase{kEnUs, "Network connection issue, please try again after toggling proxy",
                   "Network connection issue, please try again after toggling proxy on/off"},
        LookupCase{kZhCn, "Network connection issue, please try again after toggling proxy",
                   "网络连接问题，请尝试开/关代理后重试"},
        LookupCase{kZhCn, "Settings", "设置"}, LookupCase{kEnUs, "Settings", "Settings"},
        // Only "zh_" counts as the same language as "zh", not a prefix of it.
        LookupCase{TranslationLocale{QStringLiteral("z"), QStringLiteral("CN")}, "OK", "OK"}));

// One translate call with parameters: the locale to set, the key, the values to fill in and the
// finished text.
struct ParamCase
{
    TranslationLocale locale;
    const char* key;
    ClashTranslations::Params params;
    const char* expected;
};

class ParamsTest : public ::testing::TestWithParam<ParamCase>
{};

// Goes through the shared instance, unlike LookupTest, because translate takes its locale from
// there.
TEST_P(ParamsTest, FillsEveryPlaceholder)
{
    const ParamCase& c = GetParam();
    ClashTranslations& translations = ClashTranslations::instance();
    translations.setCurrentLocale(c.locale);
    EXPECT_EQ(translations.translate(QString::fromUtf8(c.key), c.params),
              QString::fromUtf8(c.expected));
    // This suite does not use the TranslationTest fixture, so it clears the locale itself. The
    // check above is an EXPECT, which lets the test go on to this line after a mismatch.
    translations.setCurrentLocale(std::nullopt);
}

// The value is Chinese in the English rows too, which shows that parameters are put in as they are
// and not translated.
const ClashTranslations::Params kNode = {{QStringLiteral("name"), QStringLiteral("香港 01")}};

// In the last row the name placeholder first becomes "@version", and the version parameter then
// turns that into "2", giving "Author: 2". Filling all placeholders in a single pass would leave
// "Author: @version".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamsTest,
    ::testing::Values(
        ParamCase{kZhCn, "switch to name success.", kNode, "香港 01 设置成功"},
        ParamCase{kEnUs, "switch to name success.", kNode, "switch to 香港 01 success."},
        ParamCase{kZhCn, "switch to name failed.", kNode, "香港 01 设置失败"},
        ParamCase{kEnUs, "switch to name failed.", kNode, "switch to 香港 01 failed."},
        ParamCase{kEnUs,
                  "于 @date 到期，距离到期还有 @days 天。",
                  {{QStringLiteral("date"), QStringLiteral("2025/03/01")},
                   {QStringLiteral("days"), QStringLiteral("3")}},
                  "Expires on 2025/03/01, in 3 days. "},
        // A language without a table reads the English one.
        ParamCase{kFrFr, "switch to name failed.", kNode, "switch to 香港 01 failed."},
        // The rates keep their numbers in a language without a table.
        ParamCase{kFrFr,
                  "Upload speed",
                  {{QStringLiteral("speed"), QStringLiteral("2.0 KB/s")}},
                  "Upload: 2.0 KB/s"},
        ParamCase{kEnUs, "Current using", kNode, "Current using 香港 01"},
        ParamCase{kZhTw,
                  "Download speed",
                  {{QStringLiteral("speed"), QStringLiteral("1 MB/s")}},
                  "下载: 1 MB/s"},
        ParamCase{kEnUs,
                  "version:",
                  {{QStringLiteral("version"), QStringLiteral("1.2.0")}},
                  "version: 1.2.0"},
        // Parameters apply in turn: a value may carry a later placeholder.
        ParamCase{kEnUs,
                  "Author:",
                  {{QStringLiteral("name"), QStringLiteral("@version")},
                   {QStringLiteral("version"), QStringLiteral("2")}},
                  "Author: 2"}));

// A setting that is not empty wins over the system's locale, and an empty one hands the choice to
// it. Of "zh_CN_extra" only the first two parts count, so the result equals zh_CN even on a French
// system.
TEST_F(TranslationTest, LocaleFromSettingOrSystem)
{
    const QLocale taiwan(QLocale::Chinese, QLocale::Taiwan);
    const QLocale france(QLocale::French, QLocale::France);
    EXPECT_EQ(ClashTranslations::chooseLocale(QStringLiteral("en_US"), taiwan), kEnUs);
    EXPECT_EQ(ClashTranslations::chooseLocale(QStringLiteral("zh_CN_extra"), france), kZhCn);
    EXPECT_EQ(ClashTranslations::chooseLocale(QString(), taiwan), kZhTw);
    EXPECT_EQ(ClashTranslations::chooseLocale(QString(), france), kFrFr);

    // A bare language code still reaches its language's table.
    const TranslationLocale bare = ClashTranslations::chooseLocale(QStringLiteral("zh"), france);
    // Only the language code is checked here; the lookup below then shows that it is enough to
    // find the Chinese table.
    EXPECT_EQ(bare.languageCode, QStringLiteral("zh"));
    EXPECT_EQ(ClashTranslations::lookup(QStringLiteral("No Proxies"), bare),
              QStringLiteral("没有代理"));
}

// "lan" empty: the system's locale decides; a Chinese or English country
// without its own table reads its language's table, another language English.
TEST_F(TranslationTest, SystemLocaleFallsBackWithinItsLanguage)
{
    // Each row names a system locale, a key and the text expected when the setting is empty.
    const struct
    {
        QLocale system;
        const char* key;
        const char* expected;
    } cases[] = {
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "No Proxies", "没有代理"},
        {QLocale(QLocale::Chinese, QLocale::HongKong), "Is running", "CorvelPro正在运行"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "Is running", "clash is now running."},
        {QLocale(QLocale::French, QLocale::France), "Is running", "clash is now running."},
        {QLocale(QLocale::French, QLocale::France), "No Proxies", "No Proxies"},
        {QLocale(QLocale::German, QLocale::Germany), "OK", "OK"},
    };
    for (const auto& c : cases) {
        // Sets the locale anew for each row, since translate reads it from the shared instance.
        // The fixture clears the last one.
        translations.setCurrentLocale(ClashTranslations::chooseLocale(QString(), c.system));
        EXPECT_EQ(translations.translate(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected))
            << c.system.name().toStdString() << " " << c.key;
    }
}

TEST_F(TranslationTest, NoLocaleUntilStartUpSetsOne)
{
    // Holds only if the tests that ran earlier in this process put the locale back, which is why
    // the fixture and ParamsTest both clear it.
    EXPECT_FALSE(translations.currentLocale().has_value());
    EXPECT_EQ(translations.translate(QStringLiteral("OK")), QStringLiteral("OK"));
    // Takes the text of the setting, not a TranslationLocale, so the step from text to locale is
    // covered as well.
    translations.useLocaleSetting(QStringLiteral("zh_CN"));
    EXPECT_EQ(translations.localeName(), QStringLiteral("zh_CN"));
    EXPECT_EQ(translations.translate(QStringLiteral("OK")), QStringLiteral("好的"));
}

// QML has to see the same instance as C++: the locale is set from C++ only, and the Chinese texts
// below can appear only if the QML singleton shares it.
TEST_F(TranslationTest, QmlSingletonLooksUp)
{
    // Set before create(), because the property bindings are first evaluated while the object is
    // being made.
    translations.setCurrentLocale(kZhCn);
    QQmlEngine engine;
    // Lets the engine find the Corvel module among the compiled-in resources.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml
        import Corvel
        QtObject {
            property string plain: ClashTranslations.t("No Proxies")
            property string filled: ClashTranslations.tp("switch to name success.", {name: "JP"})
            property string locale: ClashTranslations.localeName
        })",
                      QUrl());
    // Declared after the engine and the component, so it is destroyed before them.
    std::unique_ptr<QObject> object(component.create());
    // A failed import or a syntax error yields a null object. Stopping here prints the QML error
    // and avoids reading properties through null.
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("plain").toString(), QStringLiteral("没有代理"));
    EXPECT_EQ(object->property("filled").toString(), QStringLiteral("JP 设置成功"));
    EXPECT_EQ(object->property("locale").toString(), QStringLiteral("zh_CN"));
}
