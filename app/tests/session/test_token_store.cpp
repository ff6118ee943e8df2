/*
 * Checks that sign-in tokens live in the credential store, keyed by service name, and that a token
 * found in the preferences is moved there on load. The first tests drive the token store directly;
 * the later ones go through the user service, which holds the token in memory and writes changes
 * out behind it. They therefore compare both places: what the service answers and what a newly
 * made token store reads back.
 */
#include "service/panel/token_store.h"
#include "session_fixture.h"

#include <QTimer>

namespace {

using TokenStoreTest = SessionFixture;

TEST_F(TokenStoreTest, SaveLoadRemove)
{
    const TokenStore tokens = tokenStore();
    EXPECT_FALSE(runTask(tokens.load()).has_value());
    EXPECT_TRUE(runTask(tokens.save(QStringLiteral("Bearer abc.def"))));
    EXPECT_EQ(runTask(tokens.load()), QStringLiteral("Bearer abc.def"));
    // Another service name is another entry.
    EXPECT_FALSE(
        runTask(TokenStore(store, keychainService + QStringLiteral(" other")).load()).has_value());
    EXPECT_TRUE(runTask(tokens.remove()));
    EXPECT_FALSE(runTask(tokens.load()).has_value());
    // Removing what is not there is no failure.
    EXPECT_TRUE(runTask(tokens.remove()));
    // The preference store never sees the token.
    EXPECT_FALSE(store.containsKey(QStringLiteral("token")));
}

// A token left in the preferences by an earlier installation.
TEST_F(TokenStoreTest, MovesAPreferenceTokenOnce)
{
    // One starting state and the result of a load. An empty optional in inKeychain means no entry
    // is saved; in loaded it means no token is found.
    struct Case
    {
        const char* name;
        std::optional<QString> inKeychain;
        QString inPreference;
        std::optional<QString> loaded;
        bool preferenceKept;
    };
    // In the first case load finds no entry, takes legacy-token from the preferences and deletes
    // the key there. An empty preference text is neither moved nor deleted, and when an entry
    // exists the preference is left as it was.
    const Case cases[] = {
        {"moved", std::nullopt, QStringLiteral("legacy-token"), QStringLiteral("legacy-token"),
         false},
        {"empty text is no token", std::nullopt, QString(), std::nullopt, true},
        {"credential store wins", QStringLiteral("stored"), QStringLiteral("legacy"),
         QStringLiteral("stored"), true},
    };
    const TokenStore tokens = tokenStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the entry the last case left; otherwise the token moved in the first case would
        // win in the second.
        runTask(tokens.remove());
        if (c.inKeychain)
            runTask(tokens.save(*c.inKeychain));
        setPreference("token", c.inPreference);
        EXPECT_EQ(runTask(tokens.load()), c.loaded);
        EXPECT_EQ(store.containsKey(QStringLiteral("token")), c.preferenceKept);
        // Loading again reads the credential store alone.
        if (!c.preferenceKept)
            EXPECT_EQ(runTask(tokens.load()), c.loaded);
        runTask(store.remove(QStringLiteral("token")));
    }
    EXPECT_FALSE(log.contains(QStringLiteral("legacy-token")));
}

TEST_F(TokenStoreTest, UserServiceLoadsTheMovedTokenAtInit)
{
    networkDown();
    setPreference("token", QStringLiteral("legacy-token"));
    UserService& users = registerUserService();
    // Registering the service loads no token; init does.
    EXPECT_FALSE(users.getToken().has_value());
    runTask(users.init());
    EXPECT_EQ(users.getToken(), QStringLiteral("legacy-token"));
    EXPECT_FALSE(store.containsKey(QStringLiteral("token")));
    EXPECT_EQ(runTask(tokenStore().load()), QStringLiteral("legacy-token"));
}

// setToken and clearToken do not wait, yet the credential store ends in the
// order they were called.
TEST_F(TokenStoreTest, UnawaitedChangesKeepTheirOrder)
{
    UserService& users = registerUserService();
    users.setToken(QStringLiteral("first"));
    users.clearToken();
    users.setToken(QStringLiteral("second"));
    EXPECT_EQ(users.getToken(), QStringLiteral("second"));
    // The last of the three calls must decide: a late clear would leave the entry empty, a late
    // first save the old token.
    EXPECT_EQ(runTask(tokenStore().load()), QStringLiteral("second"));

    users.clearToken();
    EXPECT_FALSE(users.getToken().has_value());
    EXPECT_FALSE(runTask(tokenStore().load()).has_value());
}

TEST_F(TokenStoreTest, SignInStoresTheTokenAndAFailedOneLeavesIt)
{
    UserService& users = registerUserService();
    const LoginResult ok =
        runTask(users.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)));
    ASSERT_TRUE(ok.isSuccess);
    EXPECT_EQ(users.getToken(), ok.authData);
    EXPECT_EQ(runTask(tokenStore().load()), ok.authData);

    // A refused sign-in must not sign out the current user: the token in memory and the entry both
    // stay.
    const LoginResult refused =
        runTask(users.login(QString::fromLatin1(kEmail), QStringLiteral("wrong-password")));
    EXPECT_FALSE(refused.isSuccess);
    EXPECT_EQ(refused.errorType, LoginErrorType::invalidCredentials);
    EXPECT_EQ(users.getToken(), ok.authData);
    EXPECT_EQ(runTask(tokenStore().load()), ok.authData);

    // Neither the password nor the token reaches the log.
    EXPECT_FALSE(log.contains(QString::fromLatin1(kPassword)));
    EXPECT_FALSE(log.contains(*ok.authData));
}

} // namespace
