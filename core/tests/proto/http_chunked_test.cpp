/*
 * Checks the decoder for HTTP chunked bodies. feed takes the bytes it can use off the front of the
 * input and appends decoded data to the body, so a caller keeps one buffer and adds to it as reads
 * come in. The result says whether to wait for more, stop, or give up.
 */
#include "proto/http_chunked.h"

#include <gtest/gtest.h>
#include <string>

namespace clash::proto {
namespace {

struct Chunked
{
    const char* name;
    std::string wire;
    ParseStatus status;
    std::string body;
};

// Fed whole, and again one byte at a time: the decoder must not care how
// the bytes arrive.
TEST(ChunkedDecoder, DecodesWhateverTheReadsLookLike)
{
    // 1A is hex for 26 letters. The binary case passes its length because the literal holds a NUL.
    // The 5000 digits have no line end, and must be refused rather than waited on. Data decoded
    // before an error or a cut stays in the body.
    const Chunked cases[] = {
        {"two_chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", ParseStatus::Complete,
         "hello world"},
        {"hex_and_extension", "1A;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
         ParseStatus::Complete, "abcdefghijklmnopqrstuvwxyz"},
        {"trailers", "3\r\nabc\r\n0\r\nExpires: never\r\nX-A: b\r\n\r\n", ParseStatus::Complete,
         "abc"},
        {"binary_crlf_inside", std::string("4\r\n\r\n\0\n\r\n0\r\n\r\n", 14), ParseStatus::Complete,
         std::string("\r\n\0\n", 4)},
        {"empty_body", "0\r\n\r\n", ParseStatus::Complete, ""},
        {"cut_short", "5\r\nhel", ParseStatus::Incomplete, "hel"},
        {"no_final_blank_line", "0\r\n", ParseStatus::Incomplete, ""},
        {"size_not_hex", "zz\r\nab\r\n", ParseStatus::Invalid, ""},
        {"size_with_garbage", "5 x\r\nhello\r\n", ParseStatus::Invalid, ""},
        {"size_too_long", "1000000000000000\r\n", ParseStatus::Invalid, ""},
        {"data_not_followed_by_crlf", "2\r\nabXY0\r\n\r\n", ParseStatus::Invalid, "ab"},
        {"endless_size_line", std::string(5000, '1'), ParseStatus::Invalid, ""},
    };
    for (const Chunked& c : cases) {
        std::string input = c.wire;
        std::string body;
        ChunkedDecoder whole;
        EXPECT_EQ(whole.feed(input, body), c.status) << c.name;
        EXPECT_EQ(body, c.body) << c.name;

        ChunkedDecoder bytewise;
        std::string pending;
        std::string pieces;
        ParseStatus status = ParseStatus::Incomplete;
        for (char byte : c.wire) {
            pending.push_back(byte);
            status = bytewise.feed(pending, pieces);
            // Stopping at the first verdict keeps it from being overwritten by feeding the bytes
            // that follow.
            if (status != ParseStatus::Incomplete)
                break;
        }
        EXPECT_EQ(status, c.status) << c.name << " (byte by byte)";
        EXPECT_EQ(pieces, c.body) << c.name << " (byte by byte)";
    }
}

TEST(ChunkedDecoder, LeavesBytesAfterTheBodyUnread)
{
    std::string input = "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK";
    std::string body;
    ChunkedDecoder decoder;
    EXPECT_EQ(decoder.feed(input, body), ParseStatus::Complete);
    EXPECT_EQ(body, "abc");
    // What follows the body belongs to the next message, so it has to stay in the input.
    EXPECT_EQ(input, "HTTP/1.1 200 OK");
}

} // namespace
} // namespace clash::proto
