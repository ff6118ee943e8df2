// DNS messages: names that cannot be written back as asked, the records
// that answer a question, and answers cut to a UDP size.
#include "proto/dns_message.h"

#include <gtest/gtest.h>

namespace clash::proto::dns {
namespace {

// Puts a wire-format name into a query: a 12-byte header with ID 0x1234, recursion desired and one
// question, then the name, then type A and class IN. The name is not checked, and it starts at
// offset 12, which is why the pointer {0xc0, 12} below refers to itself.
std::vector<uint8_t> queryWithName(std::vector<uint8_t> name)
{
    std::vector<uint8_t> m = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    m.insert(m.end(), name.begin(), name.end());
    m.insert(m.end(), {0, 1, 0, 1});
    return m;
}

TEST(DnsNames, MalformedQueryNamesAreRefused)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> name;
    };
    // Five labels of 60 make 5 * 60 + 4 dots = 304 characters. Each label is within the limit of
    // 63, so the total length is the one thing wrong.
    std::vector<uint8_t> tooLong;
    for (int i = 0; i < 5; ++i) {
        tooLong.push_back(60);
        tooLong.insert(tooLong.end(), 60, 'a');
    }
    tooLong.push_back(0);
    const Case cases[] = {
        {"a dot inside a label (an empty label once written)", {2, 'a', '.', 1, 'b', 0}},
        {"a label that is a dot", {1, '.', 0}},
        {"a label ending in a dot", {2, 'a', '.', 0}},
        {"a label length with reserved bits", {0x41, 'a', 0}},
        {"a name over 253 characters", tooLong},
        {"a label running past the end", {9, 'a', 'b'}},
        {"a pointer to itself", {0xc0, 12}},
        {"a pointer past the end", {0xc0, 0xff}},
    };
    for (const auto& c : cases) {
        const auto query = queryWithName(c.name);
        // parseQuery yields nothing here, so buildFormatError has to work from the raw bytes to
        // recover the ID.
        EXPECT_FALSE(parseQuery(query)) << c.what;
        // What such a query gets back: FORMERR with its ID and no question.
        const auto error = parseResponse(buildFormatError(query));
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->id, 0x1234);
        EXPECT_EQ(error->rcode(), Rcode::FormErr);
        EXPECT_FALSE(error->question);
    }
}

TEST(DnsNames, UnusualButValidNamesComeBackAsAsked)
{
    // 63 is the largest length byte with the top two bits clear; higher values are reserved or
    // mark a pointer.
    std::vector<uint8_t> longest{63};
    longest.insert(longest.end(), 63, 'a');
    longest.push_back(0);
    const std::vector<std::vector<uint8_t>> names = {
        {0},                                  // the root
        {3, 'W', 'w', 'W', 1, 'x', 0},        // letters in any case come back in lower case
        {3, 'a', ' ', 'b', 2, 0xf0, 0x9f, 0}, // spaces and bytes of emoji
        longest,                              // a label of 63
    };
    for (const auto& name : names) {
        const auto question = parseQuery(queryWithName(name));
        ASSERT_TRUE(question) << name.size();
        // The full round trip: the parsed question is written into an answer and parsed again, so
        // a name that is altered on the way out fails sameQuestion.
        const auto answer = parseResponse(buildAnswer(*question, {{192, 0, 2, 1}}, 60));
        ASSERT_TRUE(answer) << question->name;
        ASSERT_TRUE(answer->question);
        EXPECT_TRUE(sameQuestion(*answer->question, *question)) << question->name;
        EXPECT_EQ(addressesOf(answer->answers).size(), 1u) << question->name;
    }
}

// The TTL is fixed at 60; the class is IN unless a case needs a record that must be ignored for
// its class.
Record record(std::string name, uint16_t type, std::vector<uint8_t> data,
              uint16_t rclass = kClassIn)
{
    return {std::move(name), type, rclass, 60, std::move(data)};
}

// Writes a dotted name as uncompressed labels: "edge.x.test" becomes 4 edge 1 x 4 test 0, and an
// empty name just the closing 0. Labels must be 1 to 63 long, as nothing here checks them.
std::vector<uint8_t> wireName(const std::string& name)
{
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start < name.size()) {
        // find gives npos for the last label; min turns that into the end of the string.
        const size_t dot = std::min(name.find('.', start), name.size());
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start),
                   name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

TEST(DnsAnswers, OnlyTheQuestionsChainIsKept)
{
    Question a;
    a.name = "www.x.test";
    a.type = kTypeA;
    const std::vector<Record> records = {
        record("www.x.test", kTypeCname, wireName("edge.x.test")),
        record("edge.x.test", kTypeA, {203, 0, 113, 1}),
        record("bank.test", kTypeA, {192, 0, 2, 66}),               // another name
        record("www.x.test", kTypeTxt, {2, 'h', 'i'}),              // another type
        record("edge.x.test", kTypeA, {192, 0, 2, 67}, 3),          // another class
        record("loop.x.test", kTypeCname, wireName("loop.x.test")), // off the chain
    };
    const auto kept = answering(a, records);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].type, kTypeCname);
    EXPECT_EQ(kept[1].data, (std::vector<uint8_t>{203, 0, 113, 1}));

    // A chain that loops ends; nothing beyond it is taken.
    Question loop = a;
    loop.name = "loop.x.test";
    // The record points to its own name, so it is taken once and the walk stops there.
    EXPECT_EQ(answering(loop, records).size(), 1u);
}

// Compressed names in an upstream answer survive being placed in ours.
TEST(DnsAnswers, CompressedCnameTargetsAreWrittenOut)
{
    Question a;
    a.id = 7;
    a.name = "www.x.test";
    a.type = kTypeA;
    // The header takes 12 bytes and the question 16 (a 12-byte name, type and class), so the first
    // record starts at offset 28. Offset 16 is just past "www" in that name, where "x.test"
    // begins.
    std::vector<uint8_t> m = buildResponse(a, {}, Rcode::NoError);
    m[7] = 2; // ANCOUNT
    // www.x.test CNAME edge.<x.test at offset 16>, then edge.x.test A
    const std::vector<uint8_t> cname = {0xc0, 12, 0, 5,   0,   1,   0,   0,    0, 60,
                                        0,    7,  4, 'e', 'd', 'g', 'e', 0xc0, 16};
    m.insert(m.end(), cname.begin(), cname.end());
    // The owner name points into the data of the CNAME: 28 bytes before the record plus its 12
    // bytes of name, type, class, TTL and length give offset 40.
    const std::vector<uint8_t> edge = {
        0xc0, static_cast<uint8_t>(12 + 16 + 12), 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 203, 0, 113, 5};
    m.insert(m.end(), edge.begin(), edge.end());
    const auto parsed = parseResponse(m);
    ASSERT_TRUE(parsed);
    const auto kept = answering(a, parsed->answers);
    ASSERT_EQ(kept.size(), 2u);
    // A pointer is an offset into the message it came from, so the data has to be expanded before
    // it can go into another one.
    EXPECT_EQ(kept[0].data, wireName("edge.x.test"));
    const auto rebuilt = parseResponse(buildResponse(a, kept, Rcode::NoError));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(answering(a, rebuilt->answers).size(), 2u);
}

TEST(DnsAnswers, LargeAnswersAreCutToTheirQuestionWithTc)
{
    const auto question = parseQuery(buildQuery(9, "big.test", kTypeA, 1232));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->udpSize, 1232u);
    EXPECT_EQ(parseQuery(buildQuery(9, "big.test", kTypeA))->udpSize, kUdpSizeClassic);
    // An A record takes at least 16 bytes even with a two-byte name pointer, so 100 of them need
    // 1600 or more and cannot fit in 1232.
    std::vector<std::vector<uint8_t>> many(100, {203, 0, 113, 1});
    const auto whole = buildAnswer(*question, many, 60);
    ASSERT_GT(whole.size(), 1232u);
    EXPECT_EQ(fitTo(whole, 65535), whole);
    // The answers are dropped altogether, not cut to as many as fit, and the TC bit tells the
    // client that there was more.
    const auto cut = fitTo(whole, 512);
    EXPECT_LE(cut.size(), 512u);
    const auto parsed = parseResponse(cut);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->truncated());
    EXPECT_EQ(parsed->id, 9);
    EXPECT_TRUE(parsed->answers.empty());
    EXPECT_TRUE(sameQuestion(*parsed->question, *question));
}

} // namespace
} // namespace clash::proto::dns
