/*
 * Pins down what may still be read in a log after redaction. Tables of input and expected output
 * cover URLs and JSON, and single checks cover the token test, text that does not parse and the
 * fingerprint of a secret. The expected texts are exact, so masking too much fails just as masking
 * too little does.
 */
#include "log/redact.h"

#include <gtest/gtest.h>

// Query values are masked whatever their name, even platform=linux, while the names stay. A query
// inside the fragment is treated the same way: #/plan/7?code=abc keeps its route and loses abc. A
// bare ?flag has no value to hide.
TEST(RedactTest, UrlsLoseQueryValuesCredentialsAndTokenSegments)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"https://d1.example.net/api/pro_info?skt=Hs4kWq8Nz2Rb6TyLm1Vc9XpE3JdAuG&platform=linux",
         "https://d1.example.net/api/pro_info?skt=***&platform=***"},
        {"https://p.example/api/v1/client/subscribe?token=abc",
         "https://p.example/api/v1/client/subscribe?token=***"},
        {"https://p.example/s/5f2c8e1a9b7d4c3e2f1a0b9c8d7e6f5a/clash",
         "https://p.example/s/***/clash"},
        {"https://p.example/u/550e8400-e29b-41d4-a716-446655440000", "https://p.example/u/***"},
        {"https://user:pw@h.example:8443/x", "https://***@h.example:8443/x"},
        {"https://h.example/#/plan/7?code=abc", "https://h.example/#/plan/7?code=***"},
        {"https://h.example/#/order", "https://h.example/#/order"},
        // Long words without digits stay readable.
        {"https://v.example/api/pro_version_info", "https://v.example/api/pro_version_info"},
        {"http://127.0.0.1:22345/configs?force=true", "http://127.0.0.1:22345/configs?force=***"},
        {"https://h.example/path?flag", "https://h.example/path?flag"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redactUrl(QString::fromUtf8(c.in)).toStdString(), c.out);
    }
}

// Length alone can make a token, as the 34 letters show, but 12 letters do not, nor does a short
// word with a digit. A space rules a token out even when the text is long and has digits.
TEST(RedactTest, TokenLikeSegments)
{
    EXPECT_TRUE(isTokenLike(u"Qw7rTn2LpX8vKd4MhZs6YbJc1FgNeR"));
    EXPECT_TRUE(isTokenLike(u"abcdefghijklmnopqrstuvwxyzabcdefgh")); // 34 letters
    EXPECT_FALSE(isTokenLike(u"getSubscribe"));
    EXPECT_FALSE(isTokenLike(u"short1"));
    EXPECT_FALSE(isTokenLike(u"has space 1234567890"));
}

// Names match without regard to case, and a masked member loses its whole value, even an object.
// Null and empty values stay, which shows in the log that nothing was set. The z, subscribe_url, a
// case would fail if the members were sorted on output.
TEST(RedactTest, JsonMembersAreMaskedAtAnyDepthInOrder)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"data":{"auth_data":"Bearer abc","token":"t1","is_admin":false}})",
         R"({"data":{"auth_data":"***","token":"***","is_admin":false}})"},
        {R"([{"uuid":"u-1"},{"list":[{"password":"p"}]}])",
         R"([{"uuid":"***"},{"list":[{"password":"***"}]}])"},
        {R"({"z":1,"subscribe_url":"https://x/s?token=1","a":2})",
         R"({"z":1,"subscribe_url":"***","a":2})"},
        {R"({"token":null,"password":""})", R"({"token":null,"password":""})"},
        {R"({"Token":"x","TOKEN":{"nested":1}})", R"({"Token":"***","TOKEN":"***"})"},
        {R"({"email":"a@b.c"})", R"({"email":"a@b.c"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redactJsonMembers(c.in).toStdString(), c.out);
    }
}

TEST(RedactTest, TextThatIsNotJsonIsNotShown)
{
    const QString out = redactJsonMembers("token=abc&password=xyz");
    EXPECT_FALSE(out.contains(u"abc"));
    EXPECT_FALSE(out.contains(u"xyz"));
    // The input's length is all that is told about it: 9 + 1 + 12 = 22 bytes.
    EXPECT_TRUE(out.contains(u"22 bytes")) << out.toStdString();
}

TEST(RedactTest, FingerprintIsShortStableAndDistinct)
{
    const QString a = secretFingerprint("secret-one");
    EXPECT_EQ(a, secretFingerprint("secret-one"));
    EXPECT_NE(a, secretFingerprint("secret-two"));
    EXPECT_TRUE(a.startsWith(u"sha256:"));
    // The prefix takes 7 characters, which leaves 8 for the digest: enough to compare two log
    // entries, too few to give the secret away.
    EXPECT_EQ(a.size(), 15);
    EXPECT_FALSE(a.contains(u"secret"));
    EXPECT_EQ(secretFingerprint(""), "<empty>");
}
