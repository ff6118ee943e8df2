/*
 * Checks the connect and proxy page controllers as plain objects, without a window or a core
 * service. Tables of inputs and expected results go through their static functions, which turn
 * core data into labels, colours and panel lists. Controllers constructed without a service show
 * that the pages still have sensible defaults and that presses are harmless. The locale in
 * ClashTranslations is shared by the whole process, so the test that changes it must put it back.
 */
#include "screen/main/connect_page_controller.h"
#include "screen/main/proxy_page_controller.h"
#include "translation/clash_translation.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Sets nothing but the mode, and keeps an absent mode apart from an empty one.
ClashConfigEntity withMode(std::optional<QString> mode)
{
    ClashConfigEntity entity;
    entity.mode = std::move(mode);
    return entity;
}

TEST(ConnectPageControllerTest, GlobalOnlyForARecordWhoseModeIsExactlyGlobal)
{
    struct Case
    {
        const char* what;
        // Two levels can be missing: the record itself, or the mode within it. Both must read as
        // not global.
        std::optional<ClashConfigEntity> config;
        bool global;
    };
    // The comparison is exact, so "Global" with a capital falls on the rule side just as an empty
    // text does.
    const Case cases[] = {
        {"no record", std::nullopt, false},
        {"record without mode", withMode(std::nullopt), false},
        {"global", withMode(QStringLiteral("global")), true},
        {"capitalised", withMode(QStringLiteral("Global")), false},
        {"rule", withMode(QStringLiteral("rule")), false},
        {"direct", withMode(QStringLiteral("direct")), false},
        {"empty", withMode(QString()), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectPageController::isGlobalMode(c.config), c.global) << c.what;
}

TEST(ConnectPageControllerTest, LabelsInEveryLocale)
{
    struct Case
    {
        std::optional<TranslationLocale> locale;
        const char* upload;
        const char* global;
        const char* rule;
        const char* noNode;
    };
    const Case cases[] = {
        {TranslationLocale{"zh", "CN"}, "上传: 2.0 KB/s", "全局模式", "规则模式", "选择节点"},
        {TranslationLocale{"en", "US"}, "Upload: 2.0 KB/s", "Global mode", "Rule mode",
         "Choose a node"},
        // A language without a table: English, never the bare key.
        {TranslationLocale{"fr", "FR"}, "Upload: 2.0 KB/s", "Global mode", "Rule mode",
         "Choose a node"},
        {TranslationLocale{"ru", "RU"}, "Upload: 2.0 KB/s", "Global mode", "Rule mode",
         "Choose a node"},
        // No locale yet (start-up sets one): the key itself.
        {std::nullopt, "Upload speed", "全局模式", "规则模式", "选择节点"},
    };
    ClashTranslations& translations = ClashTranslations::instance();
    // Saved before the first change and restored after the loop, since later tests in the process
    // compare translated labels.
    const auto before = translations.currentLocale();
    for (const Case& c : cases) {
        translations.setCurrentLocale(c.locale);
        EXPECT_EQ(ConnectPageController::modeLabelFor(true), QString::fromUtf8(c.global));
        EXPECT_EQ(ConnectPageController::modeLabelFor(false), QString::fromUtf8(c.rule));
        // An empty name means that no node is chosen, and gives the prompt instead.
        EXPECT_EQ(ConnectPageController::nodeLabelFor(QString()), QString::fromUtf8(c.noNode));
        // A node's name is the provider's: never translated.
        EXPECT_EQ(ConnectPageController::nodeLabelFor(QStringLiteral("香港 01")),
                  QStringLiteral("香港 01"));
        ConnectPageController page; // no core service: rates read 0
        // The table shows a rate of 2.0, but a page without a service has none, so "Upload: 2.0
        // KB/s" is compared as "Upload: 0.0 KB/s". The row without a locale contains no "2.0" and
        // is compared unchanged.
        EXPECT_EQ(page.uploadText(), QString::fromUtf8(c.upload).replace(QStringLiteral("2.0"),
                                                                         QStringLiteral("0.0")));
    }
    translations.setCurrentLocale(before);
}

TEST(ConnectPageControllerTest, RateTexts)
{
    struct Case
    {
        double kib;
        const char* text;
    };
    // The unit changes at 1024: 1023.94 stays in KB and is rounded to 1023.9, while 1536 becomes
    // 1536 / 1024 = 1.5 MB. Negative and NaN rates read as zero, so neither reaches the page.
    const Case cases[] = {
        {0.0, "0.0 KB/s"},    {2.0, "2.0 KB/s"},  {1023.94, "1023.9 KB/s"},   {1024.0, "1.0 MB/s"},
        {1536.0, "1.5 MB/s"}, {-5.0, "0.0 KB/s"}, {std::nan(""), "0.0 KB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectPageController::rateText(c.kib), QString::fromLatin1(c.text)) << c.kib;
}

TEST(ConnectPageControllerTest, WithoutCoreServiceDrawsDefaultsAndIgnoresPresses)
{
    ConnectPageController page;
    // Catches a change notice that a state check would miss, for instance a mode that flips and
    // flips back.
    QSignalSpy mode(&page, &ConnectPageController::modeChanged);
    EXPECT_FALSE(page.isGlobal());
    EXPECT_FALSE(page.systemProxyOn());
    // This is the label of the zh and no-locale rows above, so it depends on the locale having
    // been restored.
    EXPECT_EQ(page.nodeLabel(), QStringLiteral("选择节点"));
    page.toggleConnection();
    page.changeMode(true);
    EXPECT_FALSE(page.isGlobal());
    EXPECT_EQ(mode.count(), 0);
    page.changeTun(true);
    EXPECT_FALSE(page.tunOn());
    // A press that cannot be carried out must not leave the switch waiting.
    EXPECT_FALSE(page.tunBusy());
}

TEST(ProxyPageControllerTest, LatencyColoursAndTexts)
{
    struct Case
    {
        int delay;
        QColor colour;
        const char* text;
    };
    const QColor red(0xF4, 0x43, 0x36), grey(0x9E, 0x9E, 0x9E), green(0x4C, 0xAF, 0x50),
        lightBlue(0x03, 0xA9, 0xF4), blue(0x21, 0x96, 0xF3), orange(0xFF, 0x98, 0x00);
    // Both sides of each limit are listed: 100 and 101, 500 and 501, 1000 and 1001. Zero stands
    // for no result and has no text, while a negative delay keeps its number and turns red.
    const Case cases[] = {
        {-1, red, "-1ms"},         {-7, red, "-7ms"},          {0, grey, ""},
        {1, green, "1ms"},         {100, green, "100ms"},      {101, lightBlue, "101ms"},
        {500, lightBlue, "500ms"}, {501, blue, "501ms"},       {1000, blue, "1000ms"},
        {1001, orange, "1001ms"},  {60000, orange, "60000ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProxyPageController::delayColor(c.delay), c.colour) << c.delay;
        EXPECT_EQ(ProxyPageController::delayText(c.delay), QString::fromLatin1(c.text)) << c.delay;
    }
}

// Builds the map that buildGroups() is expected to return for one panel. Without a key argument
// the name serves as the key, as it does in all the cases below.
QVariantMap group(const char* name, const char* now, QStringList all, const char* key = nullptr)
{
    return {{"name", QString::fromUtf8(name)},
            {"key", QString::fromUtf8(key ? key : name)},
            {"now", QString::fromUtf8(now)},
            {"all", all}};
}

TEST(ProxyPageControllerTest, PanelsFollowTheSelectorsInTheirOrder)
{
    // An ordered document keeps Proxy ahead of Odd, so the first case can tell selector order from
    // document order. Odd also holds a number among its nodes, which must be dropped, and a
    // current node missing from its list, which must be kept.
    const auto doc = nlohmann::ordered_json::parse(R"({"proxies": {
        "Proxy": {"name": "Proxy", "type": "Selector", "now": "b", "all": ["a", "b", "c"]},
        "GLOBAL": {"name": "GLOBAL", "type": "Selector", "now": "Proxy", "all": ["Proxy", "a"]},
        "Auto": {"name": "Auto", "type": "URLTest", "now": "a", "all": ["a", "b"]},
        "Odd": {"name": "Odd", "type": "Selector", "now": "gone", "all": ["a", 7, "c"]},
        "a": {"name": "a", "type": "Shadowsocks"}
    }})");
    struct Case
    {
        const char* what;
        nlohmann::ordered_json proxies;
        QStringList selectors;
        QVariantList groups;
    };
    // The selector list decides which panels exist. A name the document lacks, or a document of
    // the wrong shape, still gives a panel, with no current node and an empty list.
    const std::vector<Case> cases = {
        {"selector order, not document order",
         doc,
         {"Odd", "Proxy"},
         {group("Odd", "gone", {"a", "c"}), group("Proxy", "b", {"a", "b", "c"})}},
        {"global mode: GLOBAL alone", doc, {"GLOBAL"}, {group("GLOBAL", "Proxy", {"Proxy", "a"})}},
        {"selector missing from the document", doc, {"Nope"}, {group("Nope", "", {})}},
        {"no proxies key", nlohmann::ordered_json::object(), {"Proxy"}, {group("Proxy", "", {})}},
        {"not an object", nlohmann::ordered_json::array(), {"Proxy"}, {group("Proxy", "", {})}},
        {"no selectors", doc, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProxyPageController::buildGroups(c.proxies, c.selectors), c.groups) << c.what;
}

TEST(ProxyPageControllerTest, PanelsStartUnfoldedAndFoldOneByOne)
{
    ProxyPageController page; // no core service
    EXPECT_TRUE(page.isEmpty());
    QSignalSpy folded(&page, &ProxyPageController::expandedChanged);
    struct Step
    {
        const char* toggle;
        bool proxyExpanded;
        bool globalExpanded;
    };
    // The steps build on each other: Proxy stays folded while GLOBAL is folded, and opens again at
    // its second toggle while GLOBAL stays shut.
    const Step steps[] = {
        {nullptr, true, true},
        {"Proxy", false, true},
        {"GLOBAL", false, false},
        {"Proxy", true, false},
    };
    for (const Step& s : steps) {
        if (s.toggle) {
            page.toggleExpanded(QString::fromLatin1(s.toggle));
            // takeFirst() removes the signal it reads, so the next step checks its own signal and
            // not an older one.
            EXPECT_EQ(folded.takeFirst().at(0).toString(), QString::fromLatin1(s.toggle));
        }
        EXPECT_EQ(page.isExpanded(QStringLiteral("Proxy")), s.proxyExpanded);
        EXPECT_EQ(page.isExpanded(QStringLiteral("GLOBAL")), s.globalExpanded);
    }
    // The false result tells the caller that no switch was made.
    EXPECT_FALSE(page.chooseNode(QStringLiteral("Proxy"), 0)) << "nothing to switch without a core";
}

} // namespace
