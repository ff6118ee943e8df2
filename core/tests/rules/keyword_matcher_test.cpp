/*
 * Checks that KeywordMatcher returns the lowest index among the keywords contained in a text,
 * first on chosen overlaps and then against a plain substring search. Keywords are added first,
 * finish comes next, and lookups follow.
 */
#include "rules/keyword_matcher.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace clash::rules {
namespace {

TEST(KeywordMatcher, FindsOverlappingKeywordsAndKeepsTheLowestIndex)
{
    KeywordMatcher matcher;
    matcher.add("ads", 4);
    matcher.add("adserver", 1);
    matcher.add("server", 6);
    matcher.add("dse", 3);
    matcher.add("google", 0);
    matcher.finish();
    // "adserver.net" contains all of ads (4), adserver (1), server (6) and dse (3), so 1 wins. In
    // "adsdse" the later hit, dse, has the lower index.
    const std::pair<const char*, uint32_t> cases[] = {
        {"adserver.net", 1}, {"myads.com", 4},         {"server.io", 6}, {"xdsex", 3},
        {"googleads", 0},    {"example.com", kNoRule}, {"", kNoRule},    {"adsdse", 3},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(matcher.find(text), expected) << text;
}

TEST(KeywordMatcher, AgreesWithSubstringSearch)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    auto word = [&random](size_t maxLength) {
        std::string text(1 + random() % maxLength, 'a');
        for (char& c : text)
            c = static_cast<char>('a' + random() % 3); // a tiny alphabet forces overlaps
        return text;
    };
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> keywords;
        KeywordMatcher matcher;
        for (uint32_t i = 0; i < 20; ++i) {
            keywords.push_back(word(4));
            matcher.add(keywords.back(), i);
        }
        matcher.finish();
        for (int probe = 0; probe < 50; ++probe) {
            const std::string text = word(12);
            uint32_t expected = kNoRule;
            // Indexes rise with the loop, so the first keyword found is the lowest, also when a
            // keyword occurs twice.
            for (uint32_t i = 0; i < keywords.size() && expected == kNoRule; ++i) {
                if (text.find(keywords[i]) != std::string::npos)
                    expected = i;
            }
            ASSERT_EQ(matcher.find(text), expected) << text;
        }
    }
}

} // namespace
} // namespace clash::rules
