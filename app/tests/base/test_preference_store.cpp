/*
 * Runs a PreferenceStore against a real file in a scratch directory that each test owns, and
 * judges it by what a second store, or a plain file read, finds there afterwards. Store calls
 * return coroutine tasks, which runTask drives to their result. The fixture's helpers open a
 * loaded store, plant raw bytes and list the copies of damaged files that were set aside. The last
 * test leaves the process: it starts the writer program on the same path, kills it and inspects
 * what remains.
 */
#include "base/preference_store.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

class PreferenceStoreTest : public ::testing::Test
{
protected:
    // The pattern in asideFiles() is built on this file name, so the two have to change together.
    QString path() const { return m_dir.filePath(QStringLiteral("prefs.json")); }

    // Waits for open() to finish, so the returned store has already read the file and
    // loadProblem() can be checked at once.
    std::unique_ptr<PreferenceStore> openStore()
    {
        auto store = std::make_unique<PreferenceStore>(path());
        runTask(store->open());
        return store;
    }

    // A failed ASSERT here ends only this helper, not the calling test. The QFile closes on
    // return, so the bytes are on disk before a store opens the path.
    void writeRaw(const QByteArray& bytes)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QStringList asideFiles() const
    {
        return QDir(m_dir.path()).entryList({QStringLiteral("prefs.json.corrupt-*")});
    }

    ScratchDir m_dir;
};

TEST_F(PreferenceStoreTest, ValuesSurviveReopenWithTheirTypes)
{
    {
        // The first store is destroyed at the end of this block, so the reads below can only be
        // answered from the file.
        auto store = openStore();
        EXPECT_TRUE(runTask(store->setString(QStringLiteral("lan"), QStringLiteral("en_US"))));
        EXPECT_TRUE(runTask(store->setInt(QStringLiteral("mixed-port"), 7896)));
        // This is 2^53 + 1, the smallest positive integer a double cannot hold; a trip through one
        // would give 9007199254740992.
        EXPECT_TRUE(runTask(store->setInt(QStringLiteral("big"), 9007199254740993LL)));
        EXPECT_TRUE(runTask(store->setBool(QStringLiteral("dark_theme"), true)));
        EXPECT_TRUE(runTask(store->setString(QStringLiteral("gone"), QStringLiteral("x"))));
        EXPECT_TRUE(runTask(store->remove(QStringLiteral("gone"))));
    }
    auto store = openStore();
    EXPECT_EQ(store->getString(QStringLiteral("lan")), QStringLiteral("en_US"));
    EXPECT_EQ(store->getInt(QStringLiteral("mixed-port")), 7896);
    EXPECT_EQ(store->getInt(QStringLiteral("big")), 9007199254740993LL)
        << "no loss through doubles";
    EXPECT_EQ(store->getBool(QStringLiteral("dark_theme")), true);
    EXPECT_FALSE(store->containsKey(QStringLiteral("gone")));
    EXPECT_TRUE(store->loadProblem().isEmpty());
}

TEST_F(PreferenceStoreTest, ReadsAreImmediateAndTyped)
{
    auto store = openStore();
    // The task is kept, not waited for, so the next reads see the store's state while the write
    // may still be under way. It is finished at the end so that its result is checked too.
    auto pending = store->setString(QStringLiteral("token"), QStringLiteral("abc"));
    EXPECT_EQ(store->getString(QStringLiteral("token")), QStringLiteral("abc"))
        << "before the write lands";
    EXPECT_EQ(store->getInt(QStringLiteral("token")), std::nullopt) << "a text is not an integer";
    EXPECT_EQ(store->getBool(QStringLiteral("token")), std::nullopt);
    EXPECT_EQ(store->getString(QStringLiteral("absent")), std::nullopt);
    EXPECT_TRUE(runTask(std::move(pending)));
}

TEST_F(PreferenceStoreTest, FileIsOwnerOnly)
{
    auto store = openStore();
    ASSERT_TRUE(runTask(store->setBool(QStringLiteral("system_proxy"), false)));
    const auto perms = QFile(path()).permissions();
    EXPECT_TRUE(perms.testFlag(QFileDevice::ReadOwner));
    // The mask is zero only when all four group and other bits are off, so a single one of them
    // fails the test.
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                          QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

// One damaged file: the bytes to plant, and whether its "lan" entry must still be readable after
// the load.
struct CorruptCase
{
    const char* name;
    QByteArray contents;
    bool keepsGoodEntry;
};

class CorruptFileTest : public PreferenceStoreTest,
                        public ::testing::WithParamInterface<CorruptCase>
{};

TEST_P(CorruptFileTest, IsMovedAsideAndReported)
{
    writeRaw(GetParam().contents);
    auto store = openStore();
    EXPECT_FALSE(store->loadProblem().isEmpty());
    // This has to stop the test on failure, because first() below needs a non-empty list.
    ASSERT_EQ(asideFiles().size(), 1);
    QFile aside(m_dir.filePath(asideFiles().first()));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), GetParam().contents) << "the original bytes are kept";
    EXPECT_EQ(store->getString(QStringLiteral("lan")).has_value(), GetParam().keepsGoodEntry);

    // The store keeps working and writes a fresh, readable file.
    ASSERT_TRUE(runTask(store->setInt(QStringLiteral("mixed-port"), 7896)));
    auto reopened = openStore();
    EXPECT_TRUE(reopened->loadProblem().isEmpty());
    EXPECT_EQ(reopened->getInt(QStringLiteral("mixed-port")), 7896);
}

// The first three files yield no entry at all, even though the truncated one shows "lan" in its
// text. The last two are valid objects with one value the store does not accept, so "lan" is kept
// while the file is still moved aside. The binary case passes its length of 10 (3 odd bytes plus
// "garbage") because a C string would end at the leading zero byte.
INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFileTest,
    ::testing::Values(CorruptCase{"truncated", R"({"lan": "en_US", "mixed-po)", false},
                      CorruptCase{"binary", QByteArray("\x00\xff\x13garbage", 10), false},
                      CorruptCase{"array", "[1,2,3]", false},
                      CorruptCase{"nestedValue", R"({"lan": "en_US", "x": {"a": 1}})", true},
                      CorruptCase{"fraction", R"({"lan": "en_US", "x": 1.5})", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PreferenceStoreTest, MissingFileStartsEmptyWithoutProblem)
{
    auto store = openStore();
    EXPECT_TRUE(store->keys().isEmpty());
    EXPECT_TRUE(store->loadProblem().isEmpty());
    EXPECT_TRUE(asideFiles().isEmpty());
}

// A writer killed with SIGKILL at random moments must leave the old or the
// new file, never a torn one.
TEST_F(PreferenceStoreTest, KillDuringWritesNeverLeavesABrokenFile)
{
    // Counters start at 0, so -1 marks that no version has been read yet.
    qint64 lastSeen = -1;
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(PREFS_WRITER_PATH), {path()});
        ASSERT_TRUE(writer.waitForStarted());
        // The writer prints "ready" once its first write is done, so from here on a complete file
        // must exist.
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        QThread::msleep(QRandomGenerator::global()->bounded(5, 60));
        // Waiting for the exit as well ensures that no write is still running when the file is
        // read.
        writer.kill();
        writer.waitForFinished();

        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "round " << round;
        const QByteArray bytes = f.readAll();
        // With exceptions turned off, broken text gives a discarded value, which fails the
        // is_object() check instead of throwing.
        const auto doc =
            nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        ASSERT_TRUE(doc.is_object()) << "round " << round << " left a broken file";
        ASSERT_TRUE(doc.contains("counter"));
        const qint64 counter = doc["counter"].get<qint64>();
        const std::string payload = doc["payload"].get<std::string>();
        // The payload is 4096 filler characters followed by the counter, so for counter 17 the
        // rest must be "17".
        EXPECT_EQ(payload.substr(4096), std::to_string(counter)) << "a mixed version";
        lastSeen = counter;

        auto store = openStore();
        EXPECT_TRUE(store->loadProblem().isEmpty());
    }
    EXPECT_GE(lastSeen, 0);
    EXPECT_TRUE(asideFiles().isEmpty());
}

} // namespace
