/*
 * Checks the conversion that replaces each RULE-SET rule of a profile with the single rules from
 * its rule list, so that the core is left with rules it can evaluate. Pure functions for entries
 * and rules are tested with tables, while the fixture runs whole conversions in a scratch working
 * folder. Rule lists come from local files, from a test server or from the cached copy of an
 * earlier download. A conversion that fails gives an empty text, whereas a list that cannot be
 * read costs only its own rules. The last test hands a converted profile to the real core.
 */
#include "clash_fixture.h"
#include "http_test_server.h"
#include "indicator_watch.h"
#include "service/config_converter.h"
#include "service/config_converter_yaml.h"
#include "service/profile_document.h"
#include "service/rule_set_payloads.h"
#include "ui/loading_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Compares parsed rules instead of text, so quoting and layout do not affect the result.
Json rulesOf(const QString& yaml)
{
    return ConfigYaml::parse(yaml)["rules"];
}

class ConvertConfigTest : public ClashFixture
{
protected:
    QString convert(const QString& text)
    {
        // Provider paths in a profile are relative to this folder. Tests that need rule files put
        // them under the same "work" folder.
        return runTask(convertConfig(text, scratch.filePath(QStringLiteral("work"))));
    }
};

} // namespace

// Separates the two outcomes of bad input: a faulty plain rule is dropped and the rest goes on,
// while a faulty structure makes the whole conversion return an empty text.
TEST_F(ConvertConfigTest, RulesAreRebuiltOrTheTextIsEmpty)
{
    struct Case
    {
        const char* name;
        QString profile;
        std::optional<Json> rules; // nullopt = empty text
    };
    // No x.yaml is written in this test, so the list "ads" has no payload and a RULE-SET rule
    // naming it disappears.
    const QString providers =
        QStringLiteral("rule-providers:\n  ads: {type: file, behavior: classical, path: x.yaml}\n");
    // "DOMAIN,a.com,DIRECT," and "DOMAIN,,DIRECT" each contain an empty field and are dropped,
    // leaving MATCH. "RULE-SET,ads" lacks the target its entries would need, and that fails the
    // conversion as a whole. A profile without rule-providers also gives an empty text.
    const Case cases[] = {
        {"no rule-providers", "rules:\n  - MATCH,DIRECT\n", std::nullopt},
        {"RULE-SET without payload dropped, others kept in order",
         providers + "rules:\n  - DOMAIN-SUFFIX,google.com,Proxy\n  - RULE-SET,ads,REJECT\n"
                     "  - MATCH,DIRECT\n",
         Json{"DOMAIN-SUFFIX,google.com,Proxy", "MATCH,DIRECT"}},
        {"trailing comma dropped",
         providers + "rules:\n  - DOMAIN,a.com,DIRECT,\n  - MATCH,DIRECT\n", Json{"MATCH,DIRECT"}},
        {"doubled comma dropped", providers + "rules:\n  - DOMAIN,,DIRECT\n  - MATCH,DIRECT\n",
         Json{"MATCH,DIRECT"}},
        {"RULE-SET without target fails", providers + "rules:\n  - RULE-SET,ads\n", std::nullopt},
        {"rule-providers without rules", providers, std::nullopt},
        {"rules not a list", providers + "rules: MATCH\n", std::nullopt},
        {"rule not a text", providers + "rules:\n  - [a, b]\n", std::nullopt},
        {"not YAML", "rule-providers: {\n", std::nullopt},
        {"top level not a map", "- a\n- b\n", std::nullopt},
        {"number as map key", providers + "1: x\nrules:\n  - MATCH,DIRECT\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = convert(c.profile);
        if (!c.rules) {
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
            continue;
        }
        ASSERT_FALSE(out.isEmpty());
        EXPECT_EQ(rulesOf(out), *c.rules);
        // The provider section stays in the output even though the rules no longer refer to it.
        EXPECT_TRUE(ConfigYaml::parse(out).contains("rule-providers"));
        EXPECT_FALSE(loading->isVisible());
    }
}

TEST_F(ConvertConfigTest, EveryOtherKeyKeepsItsValueTypeAndOrder)
{
    // Holds values that change type easily when YAML is read and written again: quoted digits, a
    // quoted true, a bare yes, a null and a password with a leading zero. The one rule is MATCH,
    // which the conversion leaves alone, so input and output can be compared as a whole.
    const QString profile =
        QStringLiteral("mixed-port: 7890\n"
                       "allow-lan: false\n"
                       "name: \"7890\"\n"
                       "flag: 'true'\n"
                       "word: yes\n"
                       "ratio: 1.5\n"
                       "empty: ~\n"
                       "proxies:\n"
                       "  - {name: 节点 01, type: ss, password: \"0123\", port: 443}\n"
                       "rule-providers:\n"
                       "  ads: {type: file, behavior: classical, path: x.yaml}\n"
                       "rules:\n"
                       "  - MATCH,DIRECT\n");
    const QString out = convert(profile);
    ASSERT_FALSE(out.isEmpty());
    const Json before = ConfigYaml::parse(profile);
    const Json after = ConfigYaml::parse(out);
    EXPECT_EQ(after, before);
    // The keys are listed explicitly so that a change in their order shows up by name.
    std::vector<std::string> keys;
    for (const auto& [key, value] : after.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"mixed-port", "allow-lan", "name", "flag", "word", "ratio",
                                        "empty", "proxies", "rule-providers", "rules"}));
    // Without their quotes these two would be read back as a number and a boolean.
    EXPECT_TRUE(after["name"].is_string());
    EXPECT_TRUE(after["flag"].is_string());
    EXPECT_TRUE(out.contains(u"节点 01")) << "non-ASCII text is written as it is";
    EXPECT_TRUE(out.contains(u"\n  - ")) << "two-space indentation";
}

// The profile itself is valid, so the empty result comes from the missing screen alone.
TEST_F(ConvertConfigTest, WithoutAScreenTheConversionFails)
{
    loading->setScreenPresent(false);
    const QString out = convert(
        QStringLiteral("rule-providers:\n  a: {type: file, behavior: classical, path: a.yaml}\n"
                       "rules:\n  - MATCH,DIRECT\n"));
    EXPECT_TRUE(out.isEmpty());
}

// Covers how one line of a rule list becomes a full rule: the type is added if it is missing, the
// target of the RULE-SET rule goes after the value, and options follow.
TEST(RuleSetEntryTest, EntriesBecomeRulesWithTheTargetAndOptions)
{
    struct Case
    {
        const char* entry;
        QStringList options; // of the RULE-SET rule
        const char* rule;
    };
    const Case cases[] = {
        {"DOMAIN-SUFFIX,ads.example", {}, "DOMAIN-SUFFIX,ads.example,REJECT"},
        {"10.0.0.0/8", {}, "IP-CIDR,10.0.0.0/8,REJECT"},
        {"10.0.0.0/8,no-resolve", {}, "IP-CIDR,10.0.0.0/8,REJECT,no-resolve"},
        {"2001:db8::/32", {}, "IP-CIDR6,2001:db8::/32,REJECT"},
        {"IP-CIDR6,2001:db8::/32,no-resolve", {}, "IP-CIDR6,2001:db8::/32,REJECT,no-resolve"},
        {"IP-CIDR,1.2.3.0/24", {"no-resolve"}, "IP-CIDR,1.2.3.0/24,REJECT,no-resolve"},
        {"IP-CIDR,1.2.3.0/24,no-resolve", {"no-resolve"}, "IP-CIDR,1.2.3.0/24,REJECT,no-resolve"},
        {"DOMAIN,a.example,DIRECT", {}, "DOMAIN,a.example,REJECT"},
        {"DOMAIN, spaced.example ", {}, "DOMAIN,spaced.example,REJECT"},
        {"IP-CIDR,1.2.3.0/24,Proxy,no-resolve",
         {"src"},
         "IP-CIDR,1.2.3.0/24,REJECT,no-resolve,src"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(ConfigConverter::entryToRule(QString::fromUtf8(c.entry), QStringLiteral("REJECT"),
                                               c.options),
                  QString::fromUtf8(c.rule));
    }
    // An entry with an empty type cannot be turned into a rule, so it raises an error instead of
    // returning a broken one.
    EXPECT_THROW(ConfigConverter::entryToRule(QStringLiteral(",x"), QStringLiteral("REJECT")),
                 std::runtime_error);
}

TEST(RuleSetEntryTest, OnlyRulesTheCoreEvaluatesPass)
{
    struct Case
    {
        const char* rule;
        bool evaluable;
    };
    // X stands in the target's place. An address without a prefix length passes, but /99 is more
    // than the 32 bits of an IPv4 address. Ports may be a number or a range, not a service name.
    // MATCH is refused as well, so a list entry cannot become a catch-all in the middle of the
    // rules.
    const Case cases[] = {
        {"DOMAIN,a.example,X", true},
        {"DOMAIN-KEYWORD,ads,X", true},
        {"GEOIP,CN,X,no-resolve", true},
        {"IP-CIDR,10.0.0.0/8,X,no-resolve", true},
        {"IP-CIDR6,fe80::/10,X", true},
        {"IP-CIDR,10.0.0.1,X", true},
        {"DST-PORT,443,X", true},
        {"SRC-PORT,8000-9000,X", true},
        {"IP-CIDR,10.0.0.0/99,X", false},
        {"IP-CIDR,not-an-address,X", false},
        {"DST-PORT,https,X", false},
        {"PROCESS-NAME,curl,X", false},
        {"USER-AGENT,*Telegram*,X", false},
        {"DOMAIN-WILDCARD,*.example,X", false},
        {"MATCH,X", false},
        {"DOMAIN,,X", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(ConfigConverter::isEvaluable(QString::fromLatin1(c.rule)), c.evaluable);
    }
}

TEST(RuleSetEntryTest, DomainAndIpcidrEntriesMapToTheClassicalForm)
{
    struct Case
    {
        const char* behavior;
        const char* entry;
        // nullopt means the entry has no classical form and yields no rule.
        std::optional<QString> classical;
    };
    // The prefix "+." asks for the domain with its subdomains and becomes DOMAIN-SUFFIX, while a
    // plain name becomes an exact DOMAIN. Entries starting with "*." or a single dot are not
    // translated. Address ranges are sorted into IP-CIDR or IP-CIDR6 by their family.
    const Case cases[] = {
        {"domain", "+.example.com", QStringLiteral("DOMAIN-SUFFIX,example.com")},
        {"domain", "example.com", QStringLiteral("DOMAIN,example.com")},
        {"domain", "*.example.com", std::nullopt},
        {"domain", ".example.com", std::nullopt},
        {"ipcidr", "192.168.0.0/16", QStringLiteral("IP-CIDR,192.168.0.0/16")},
        {"ipcidr", "fe80::/10", QStringLiteral("IP-CIDR6,fe80::/10")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(RuleSetPayloads::toClassical(QString::fromLatin1(c.entry),
                                               QString::fromLatin1(c.behavior)),
                  c.classical);
    }
}

TEST_F(ConvertConfigTest, PayloadsComeFromLocalFilesInsideTheWorkingFolder)
{
    const QString work = scratch.filePath(QStringLiteral("work"));
    writeFile(work + QStringLiteral("/rules/domains.yaml"),
              "payload:\n  - '+.ads.example'\n  - tracker.example\n");
    // Text lists may hold comments and blank lines, neither of which may turn into rules.
    writeFile(work + QStringLiteral("/rules/cidr.txt"), "# comment\n10.0.0.0/8\n\nfe80::/10\n");
    writeFile(work + QStringLiteral("/rules/classic.yaml"),
              "payload:\n  - DOMAIN-KEYWORD,promo\n  - IP-CIDR,1.2.3.0/24,no-resolve\n");
    // The file exists and is well formed, so its missing rule below can only come from the path
    // leading out of the working folder.
    writeFile(scratch.filePath(QStringLiteral("outside.yaml")), "payload:\n  - DOMAIN,leak\n");
    // The length is given explicitly because the data contains a zero byte, at which a plain C
    // string would end.
    writeFile(work + QStringLiteral("/rules/binary.mrs"),
              QByteArray("MRS\x01\x00\x28\xb5\x2f\xfd", 9));
    // "unknown" is used in a rule but not declared as a provider, and "binary" names a format that
    // cannot be read. Both lose their rules without stopping the others.
    const QString profile = QStringLiteral(
        "rule-providers:\n"
        "  domains: {type: file, behavior: domain, path: ./rules/domains.yaml}\n"
        "  cidr: {type: file, behavior: ipcidr, format: text, path: rules/cidr.txt}\n"
        "  classic: {type: file, behavior: classical, path: rules/classic.yaml}\n"
        "  outside: {type: file, behavior: classical, path: ../outside.yaml}\n"
        "  binary: {type: file, behavior: domain, format: mrs, path: rules/binary.mrs}\n"
        "rules:\n"
        "  - RULE-SET,domains,REJECT\n"
        "  - RULE-SET,cidr,DIRECT\n"
        "  - RULE-SET,classic,Proxy\n"
        "  - RULE-SET,outside,Proxy\n"
        "  - RULE-SET,unknown,Proxy\n"
        "  - RULE-SET,binary,REJECT\n"
        "  - MATCH,Proxy\n");
    const QString out = convert(profile);
    ASSERT_FALSE(out.isEmpty());
    // Each RULE-SET rule is replaced where it stood, so the order of the rules, which decides what
    // matches first, is kept. The entry with no-resolve shows the target Proxy placed before the
    // option.
    EXPECT_EQ(rulesOf(out), (Json{"DOMAIN-SUFFIX,ads.example,REJECT",
                                  "DOMAIN,tracker.example,REJECT", "IP-CIDR,10.0.0.0/8,DIRECT",
                                  "IP-CIDR6,fe80::/10,DIRECT", "DOMAIN-KEYWORD,promo,Proxy",
                                  "IP-CIDR,1.2.3.0/24,Proxy,no-resolve", "MATCH,Proxy"}));
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider outside has no payload")));
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider unknown has no payload")));
    // An unreadable format has its own message, so it can be told apart from a list that is
    // missing.
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider binary uses format mrs which cannot be "
                                            "read; its RULE-SET rules are dropped")));
}

// A rule list heard from once is used at once, whatever the server does
// now; one past its interval is refreshed afterwards, and only a real list
// replaces the copy.
TEST_F(ConvertConfigTest, DownloadedPayloadsAreCachedFirstAndRefreshedLater)
{
    // The server's handler captures the body and the status by reference. Assigning to them later
    // changes the next answer without a new server.
    QByteArray answer = "payload:\n  - '+.remote.example'\n";
    int status = 200;
    HttpTestServer server([&](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{status, {}, answer});
    });
    ASSERT_TRUE(server.listen());
    const QString work = scratch.filePath(QStringLiteral("work"));
    const QString url = server.baseUrl() + QStringLiteral("/remote.yaml");
    const QString profile =
        QStringLiteral("rule-providers:\n"
                       "  remote: {type: http, behavior: domain, url: %1, interval: 3600, "
                       "path: ./missing/remote.yaml}\n"
                       "rules:\n  - RULE-SET,remote,REJECT\n  - MATCH,DIRECT\n")
            .arg(url);
    const Json expected = {"DOMAIN-SUFFIX,remote.example,REJECT", "MATCH,DIRECT"};

    // There is no local copy yet, so this conversion has to wait for the download. The list is
    // fresh afterwards and is not reported as stale.
    ConvertedProfile first = runTask(convertProfile(profile, work));
    EXPECT_EQ(rulesOf(first.text), expected);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().header("User-Agent"), "clash");
    EXPECT_TRUE(first.staleProviders.isEmpty());

    // From here the server fails. The unchanged request count shows that the second conversion did
    // not even ask it.
    status = 500;
    ConvertedProfile second = runTask(convertProfile(profile, work));
    EXPECT_EQ(rulesOf(second.text), expected);
    EXPECT_EQ(server.requests().size(), 1) << "a young copy is used without asking";

    // Two hours old with a one-hour interval: used at once, refreshed afterwards.
    QFile copy(RuleSetPayloads::cachePath(work, url));
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    // Changes the age of the copy without waiting: 7200 seconds is past the provider's interval of
    // 3600. The age is thus read from the file's modification time.
    ASSERT_TRUE(copy.setFileTime(QDateTime::currentDateTime().addSecs(-7200),
                                 QFileDevice::FileModificationTime));
    copy.close();
    ConvertedProfile third = runTask(convertProfile(profile, work));
    EXPECT_EQ(rulesOf(third.text), expected);
    EXPECT_EQ(server.requests().size(), 1);
    // The conversion does not refresh the old copy itself. It names the provider, and the caller
    // passes that list to RuleSetPayloads::refresh afterwards.
    ASSERT_EQ(third.staleProviders.size(), 1);
    EXPECT_EQ(third.staleProviders.front().name, "remote");

    struct Refresh
    {
        const char* name;
        int status;
        QByteArray body;
        // Both the return value of refresh and a change in the cached file are compared with this.
        bool replaces;
    };
    // The first body is a valid list, so it is the status 500 that rules it out. The next three
    // come with status 200 and must be refused for their content, because a login page or an empty
    // list would otherwise wipe out working rules.
    const Refresh refreshes[] = {
        {"server error", 500, "payload:\n  - '+.broken.example'\n", false},
        {"login page", 200, "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n", false},
        {"empty list", 200, "payload: []\n", false},
        {"empty body", 200, "", false},
        {"new list", 200, "payload:\n  - '+.fresh.example'\n", true},
    };
    for (const Refresh& r : refreshes) {
        SCOPED_TRACE(r.name);
        // Read again in each round, so the comparison shows the effect of this answer alone.
        const QByteArray before = readFile(RuleSetPayloads::cachePath(work, url));
        status = r.status;
        answer = r.body;
        EXPECT_EQ(runTask(RuleSetPayloads::refresh(work, third.staleProviders)), r.replaces);
        EXPECT_EQ(readFile(RuleSetPayloads::cachePath(work, url)) != before, r.replaces);
    }
    // The replaced copy takes effect at the next conversion, where fresh.example stands in place
    // of remote.example.
    EXPECT_EQ(rulesOf(runTask(convertConfig(profile, work))),
              (Json{"DOMAIN-SUFFIX,fresh.example,REJECT", "MATCH,DIRECT"}));

    // With the copy removed and the server failing, there is no source left for the list.
    QFile::remove(RuleSetPayloads::cachePath(work, url));
    status = 500;
    EXPECT_EQ(rulesOf(runTask(convertConfig(profile, work))), Json{"MATCH,DIRECT"})
        << "no copy and no server: provider dropped";
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider remote has no payload")));
}

// The loading indicator covers the rebuilding only: a rule-list server that
// never answers holds up no screen.
TEST_F(ConvertConfigTest, ASilentRuleListServerNeverShowsTheIndicator)
{
    HttpTestServer silent([](const HttpTestServer::Request&) { return std::nullopt; });
    ASSERT_TRUE(silent.listen());
    const QString profile = QStringLiteral("rule-providers:\n"
                                           "  slow: {type: http, behavior: domain, url: %1/slow}\n"
                                           "rules:\n  - RULE-SET,slow,REJECT\n  - MATCH,DIRECT\n")
                                .arg(silent.baseUrl());
    const IndicatorWatch watch(*loading, [&] { return !silent.requests().isEmpty(); });
    // The conversion has to end by itself although no answer arrives, and it then drops the list's
    // rule like that of any other list without payload.
    EXPECT_EQ(rulesOf(convert(profile)), Json{"MATCH,DIRECT"});
    EXPECT_FALSE(watch.shownWhileWaiting());
    EXPECT_GT(watch.ticks(), 10) << "the event loop kept running during the download";
}

TEST_F(ConvertConfigTest, ScalarsKeepTheirExactText)
{
    // Each of these would look different if it were read as a number or boolean and written back:
    // 0123 could lose its zero, 1.10 could become 1.1, and the long id is too large for a signed
    // 64-bit integer.
    const QString lines[] = {
        QStringLiteral("password: 0123"),   QStringLiteral("version: 1.10"),
        QStringLiteral("big: 1e5"),         QStringLiteral("id: 12345678901234567890"),
        QStringLiteral("hex: 0x1F"),        QStringLiteral("flag: yes"),
        QStringLiteral("quoted: \"0123\""), QStringLiteral("name: 🇭🇰 香港 01 | 专线"),
    };
    for (const char* ending : {"\n", "\r\n"}) {
        SCOPED_TRACE(ending[0] == '\r' ? "CRLF" : "LF");
        QString profile;
        for (const QString& line : lines)
            profile += line + QLatin1String(ending);
        // The empty provider map is needed because a profile without that key is not converted at
        // all.
        profile += QStringLiteral("rule-providers: {}%1rules: [MATCH,DIRECT]%1")
                       .arg(QLatin1String(ending));
        const QString out = convert(profile);
        ASSERT_FALSE(out.isEmpty());
        // Looks for the line followed directly by a line feed. With CRLF input this also shows
        // that the carriage return is gone from the output.
        for (const QString& line : lines)
            EXPECT_TRUE(out.contains(line + u'\n')) << line.toStdString() << "\n"
                                                    << out.toStdString();
        EXPECT_EQ(ConfigYaml::parse(out), ConfigYaml::parse(profile));
    }
}

TEST_F(ConvertConfigTest, AliasBombsAreRefusedAndMergeKeysKept)
{
    // Ten aliases of the level below on each of nine levels: 10^9 nodes.
    QString bomb = QStringLiteral("a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n");
    // Each level lists the one below ten times. a0 has 10 items, so a1 stands for 100 and a2 for
    // 1,000, while the text grows by just one short line per level.
    for (int level = 1; level <= 9; ++level) {
        QStringList aliases;
        for (int i = 0; i < 10; ++i)
            aliases << QStringLiteral("*a%1").arg(level - 1);
        bomb += QStringLiteral("a%1: &a%1 [%2]\n").arg(level).arg(aliases.join(u", "));
    }
    bomb += QStringLiteral("rule-providers: {}\nrules: [MATCH,DIRECT]\n");
    EXPECT_GT(ConfigYaml::expandedSize(bomb.toStdString()), ConfigYaml::kMaxExpandedNodes);
    // The same refusal appears in two ways: the conversion returns an empty text, while loading
    // the document directly throws.
    EXPECT_TRUE(convert(bomb).isEmpty());
    EXPECT_THROW(ProfileDocument::load(bomb), ConfigYaml::Error);

    // The merge key takes its fields from an anchor elsewhere in the profile, a common way to
    // share settings between nodes. The alias limit must not refuse this ordinary use.
    const QString merged =
        QStringLiteral("x-base: &base {type: ss, cipher: aes-128-gcm, password: 0123}\n"
                       "proxies:\n"
                       "  - <<: *base\n"
                       "    name: 节点 A\n"
                       "    server: 127.0.0.1\n"
                       "rule-providers: {}\nrules: [MATCH,DIRECT]\n");
    const QString out = convert(merged);
    ASSERT_FALSE(out.isEmpty());
    const Json node = ConfigYaml::parse(out)["proxies"][0];
    // The merge key stays a key of its own with the shared map below it, instead of being
    // dissolved into the node's fields.
    EXPECT_EQ(node["<<"]["cipher"], "aes-128-gcm");
    EXPECT_EQ(node["name"], "节点 A");
    EXPECT_TRUE(out.contains(u"password: 0123\n"));
}

TEST_F(ConvertConfigTest, RuleSetOptionsAndTextListsReachEveryRule)
{
    const QString work = scratch.filePath(QStringLiteral("work"));
    // CRLF line ends, a comment and a mix of bare and typed entries. The last entry already has
    // the no-resolve option that the RULE-SET rule adds as well.
    writeFile(work + QStringLiteral("/rules/lan.list"),
              "# LAN\r\n10.0.0.0/8\r\nIP-CIDR,192.168.0.0/16\r\nIP-CIDR6,fe80::/10,no-resolve\r\n");
    // Three of the five entries cannot be evaluated: the process name, the user agent, and the
    // range starting with 300, which is no valid address byte.
    writeFile(work + QStringLiteral("/rules/apps.txt"),
              "DOMAIN-SUFFIX,app.example,DIRECT\nPROCESS-NAME,telegram\nUSER-AGENT,Foo*\n"
              "IP-CIDR,300.1.1.1/8\nDOMAIN,b.example\n");
    // Neither provider states a format, yet both files are plain text lists. The spaces in
    // "RULE-SET, apps, Proxy" must not become part of the provider name or the target.
    const QString profile =
        QStringLiteral("rule-providers:\n"
                       "  lan: {type: file, behavior: classical, path: rules/lan.list}\n"
                       "  apps: {type: file, behavior: classical, path: rules/apps.txt}\n"
                       "rules:\n"
                       "  - RULE-SET,lan,DIRECT,no-resolve\n"
                       "  - RULE-SET, apps, Proxy\n"
                       "  - MATCH,Proxy\n");
    const QString out = convert(profile);
    ASSERT_FALSE(out.isEmpty());
    // The option on the RULE-SET rule reaches all three lan entries and is not doubled on the one
    // that had it. For apps, the DIRECT written in the list gives way to Proxy.
    EXPECT_EQ(
        rulesOf(out),
        (Json{"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
              "IP-CIDR6,fe80::/10,DIRECT,no-resolve", "DOMAIN-SUFFIX,app.example,Proxy",
              "DOMAIN,b.example,Proxy", "MATCH,Proxy"}));
    // The entries left out are summed up in one message for each list, so a long list does not
    // flood the log. The lan list has none and is not mentioned.
    EXPECT_EQ(log.count(QStringLiteral("entries the core cannot evaluate were left out")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("rule set apps: 3 entries the core cannot evaluate")));
}

// What the conversion leaves is what the real core runs.
TEST_F(ConvertConfigTest, TheCoreLoadsAProfileWhoseListsHaveRulesItCannotEvaluate)
{
    ClashService& clash = startService();
    // Lies beside the profile, because the provider's relative path is resolved from that folder.
    // DOMAIN-SUFFIX is the one entry of the four that the core can evaluate.
    writeFile(clashFile(QStringLiteral("rules/mixed.txt")),
              "DOMAIN-SUFFIX,ok.example\nPROCESS-NAME,curl\nGEOSITE,cn\nIP-ASN,4134\n");
    const QString profile = clashFile(QStringLiteral("tovra.yaml"));
    writeFile(profile, "mode: rule\nproxies: []\n"
                       "rule-providers:\n"
                       "  mixed: {type: file, behavior: classical, path: rules/mixed.txt}\n"
                       "rules:\n  - RULE-SET,mixed,DIRECT\n  - MATCH,DIRECT\n");
    // Success here means that the core accepted the converted rules, which the tests above compare
    // as data only.
    EXPECT_TRUE(runTask(clash.changeYaml(profile)));
    EXPECT_EQ(clash.currentYaml(), "tovra.yaml");
    EXPECT_TRUE(log.contains(QStringLiteral("rule set mixed: 3 entries the core cannot evaluate")));
}
