// The rule-set copies cached in the working folder are replaced only by a
// download that is a rule list and within the size limit.
#include "http_test_server.h"
#include "service/rule_set_payloads.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Differs from the new list and from both refused bodies, so comparing the bytes tells which of
// them the file holds.
const QByteArray kCachedList = "DOMAIN-SUFFIX,ads.example\nDOMAIN-KEYWORD,tracker\n";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

TEST(RuleSetRefreshTest, OnlyAnAcceptableDownloadReplacesTheCachedCopy)
{
    const QByteArray fresh = "DOMAIN-SUFFIX,ads.example\nDOMAIN-SUFFIX,新しい.example\n";
    // A real list, but longer than any rule set the client takes (64 MiB).
    const QByteArray huge =
        QByteArray("DOMAIN-SUFFIX,cdn-0001.ads.example\n").repeated(64 * 1024 * 1024 / 35 + 1024);
    const struct
    {
        const char* name;
        QByteArray body;
        bool replaced;
    } cases[] = {
        {"a new list", fresh, true},
        {"a list over the size limit", huge, false},
        {"a login page in its place", "<html><body>Sign in</body></html>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server([&](const HttpTestServer::Request&) {
            return HttpTestServer::Reply{200, {{"Content-Type", "text/plain"}}, c.body};
        });
        ASSERT_TRUE(server.listen());
        ScratchDir dir;
        RuleProvider provider;
        provider.name = QStringLiteral("ads <b>🚫</b>");
        provider.type = QStringLiteral("http");
        provider.behavior = QStringLiteral("classical");
        provider.format = QStringLiteral("text");
        provider.url = server.baseUrl() + QStringLiteral("/rules/ads.list");
        // The path is derived from the folder and the address; the markup and the emoji in the
        // provider's name have no part in it.
        const QString cached = RuleSetPayloads::cachePath(dir.path(), provider.url);
        ASSERT_TRUE(writeFile(cached, kCachedList));

        // The task yields true only when the file was replaced. A refused body must leave the old
        // bytes as they were, and the single request per case shows that a refusal is not followed
        // by another try.
        EXPECT_EQ(runTask(RuleSetPayloads::refresh(dir.path(), {provider})), c.replaced);
        EXPECT_EQ(readFile(cached), c.replaced ? c.body : kCachedList);
        EXPECT_EQ(server.requests().size(), 1);
    }
}

} // namespace
