/*
 * Checks that base64Encode and base64Decode undo each other, and that malformed text gives a false
 * result instead of partly decoded bytes.
 */
#include "proto/base64.h"

#include <gtest/gtest.h>

using namespace clash::proto;

TEST(Base64, RoundTripsRfc4648Vectors)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"user:pa:ss", "dXNlcjpwYTpzcw=="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
    }
}

TEST(Base64, RejectsMalformedText)
{
    // Wrong lengths, excess or misplaced padding, characters outside the alphabet, and text after
    // padding.
    for (const char* text : {"Zg=", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg==", "Zm 9"})
        EXPECT_FALSE(base64Decode(text)) << text;
}
