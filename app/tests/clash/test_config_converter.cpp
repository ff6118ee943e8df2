#include "clash_fixture.h"
#include "http_test_server.h"
#include "service/config_converter.h"
#include "service/config_converter_yaml.h"
#include "service/rule_set_payloads.h"
#include "ui/loading_service.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

Json rulesOf(const QString& yaml)
{
    return ConfigYaml::parse(yaml)["rules"];
}

class ConvertConfigTest : public ClashFixture
{
protected:
    QString convert(const QString& text)
    {
        return runTask(convertConfig(text, scratch.filePath(QStringLiteral("work"))));
    }
};

} // namespace

TEST_F(ConvertConfigTest, RulesAreRebuiltOrTheTextIsEmpty)
{
    struct Case
    {
        const char* name;
        QString profile;
        std::optional<Json> rules; // nullopt = empty text
    };
    const QString providers =
        QStringLiteral("rule-providers:\n  ads: {type: file, behavior: classical, path: x.yaml}\n");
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
        EXPECT_TRUE(ConfigYaml::parse(out).contains("rule-providers"));
        EXPECT_FALSE(loading->isVisible());
    }
}

TEST_F(ConvertConfigTest, EveryOtherKeyKeepsItsValueTypeAndOrder)
{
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
    std::vector<std::string> keys;
    for (const auto& [key, value] : after.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"mixed-port", "allow-lan", "name", "flag", "word", "ratio",
                                        "empty", "proxies", "rule-providers", "rules"}));
    EXPECT_TRUE(after["name"].is_string());
    EXPECT_TRUE(after["flag"].is_string());
    EXPECT_TRUE(out.contains(u"节点 01")) << "non-ASCII text is written as it is";
    EXPECT_TRUE(out.contains(u"\n  - ")) << "two-space indentation";
}

TEST_F(ConvertConfigTest, WithoutAScreenTheConversionFails)
{
    loading->setScreenPresent(false);
    const QString out = convert(
        QStringLiteral("rule-providers:\n  a: {type: file, behavior: classical, path: a.yaml}\n"
                       "rules:\n  - MATCH,DIRECT\n"));
    EXPECT_TRUE(out.isEmpty());
}

TEST(RuleSetEntryTest, EntriesBecomeRulesWithTheTarget)
{
    struct Case
    {
        const char* entry;
        const char* rule;
    };
    const Case cases[] = {
        {"DOMAIN-SUFFIX,ads.example", "DOMAIN-SUFFIX,ads.example,REJECT"},
        {"10.0.0.0/8", "IP-CIDR,10.0.0.0/8,REJECT"},
        {"10.0.0.0/8,no-resolve", "IP-CIDR,10.0.0.0/8,REJECT,no-resolve"},
        {"IP-CIDR6,2001:db8::/32,no-resolve", "IP-CIDR6,2001:db8::/32,REJECT,no-resolve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(
            ConfigConverter::entryToRule(QString::fromLatin1(c.entry), QStringLiteral("REJECT")),
            QString::fromLatin1(c.rule));
    }
    EXPECT_THROW(ConfigConverter::entryToRule(QStringLiteral(",x"), QStringLiteral("REJECT")),
                 std::runtime_error);
}

TEST(RuleSetEntryTest, DomainAndIpcidrEntriesMapToTheClassicalForm)
{
    struct Case
    {
        const char* behavior;
        const char* entry;
        std::optional<QString> classical;
    };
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
    writeFile(work + QStringLiteral("/rules/cidr.txt"), "# comment\n10.0.0.0/8\n\nfe80::/10\n");
    writeFile(work + QStringLiteral("/rules/classic.yaml"),
              "payload:\n  - DOMAIN-KEYWORD,promo\n  - IP-CIDR,1.2.3.0/24,no-resolve\n");
    writeFile(scratch.filePath(QStringLiteral("outside.yaml")), "payload:\n  - DOMAIN,leak\n");
    const QString profile = QStringLiteral(
        "rule-providers:\n"
        "  domains: {type: file, behavior: domain, path: ./rules/domains.yaml}\n"
        "  cidr: {type: file, behavior: ipcidr, format: text, path: rules/cidr.txt}\n"
        "  classic: {type: file, behavior: classical, path: rules/classic.yaml}\n"
        "  outside: {type: file, behavior: classical, path: ../outside.yaml}\n"
        "rules:\n"
        "  - RULE-SET,domains,REJECT\n"
        "  - RULE-SET,cidr,DIRECT\n"
        "  - RULE-SET,classic,Proxy\n"
        "  - RULE-SET,outside,Proxy\n"
        "  - RULE-SET,unknown,Proxy\n"
        "  - MATCH,Proxy\n");
    const QString out = convert(profile);
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(rulesOf(out), (Json{"DOMAIN-SUFFIX,ads.example,REJECT",
                                  "DOMAIN,tracker.example,REJECT", "IP-CIDR,10.0.0.0/8,DIRECT",
                                  "IP-CIDR6,fe80::/10,DIRECT", "DOMAIN-KEYWORD,promo,Proxy",
                                  "IP-CIDR,1.2.3.0/24,Proxy,no-resolve", "MATCH,Proxy"}));
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider outside has no payload")));
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider unknown has no payload")));
}

TEST_F(ConvertConfigTest, DownloadedPayloadsAreCachedAndUsedWhenTheServerFails)
{
    int status = 200;
    HttpTestServer server([&](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(
            HttpTestServer::Reply{status, {}, "payload:\n  - '+.remote.example'\n"});
    });
    ASSERT_TRUE(server.listen());
    const QString profile =
        QStringLiteral("rule-providers:\n"
                       "  remote: {type: http, behavior: domain, url: %1/remote.yaml, "
                       "path: ./missing/remote.yaml}\n"
                       "rules:\n  - RULE-SET,remote,REJECT\n  - MATCH,DIRECT\n")
            .arg(server.baseUrl());
    const Json expected = {"DOMAIN-SUFFIX,remote.example,REJECT", "MATCH,DIRECT"};

    EXPECT_EQ(rulesOf(convert(profile)), expected);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().header("User-Agent"), "clash");

    status = 500;
    EXPECT_EQ(rulesOf(convert(profile)), expected) << "the cached copy stands in";
    EXPECT_EQ(server.requests().size(), 2);

    QFile::remove(RuleSetPayloads::cachePath(scratch.filePath(QStringLiteral("work")),
                                             server.baseUrl() + QStringLiteral("/remote.yaml")));
    EXPECT_EQ(rulesOf(convert(profile)), Json{"MATCH,DIRECT"}) << "no copy: provider dropped";
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider remote has no payload")));
}
