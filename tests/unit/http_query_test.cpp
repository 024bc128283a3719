// What the engine reads of an in-process answer through IWinInetHttpInfo::QueryInfo, against
// HttpQueryInfoA's contract: values, errors as error HRESULTs with the caller's buffer zeroed, and
// the size a buffer needs.
#include "player/http_query.h"

#include <gtest/gtest.h>

#include <wininet.h>

#include <cstring>

namespace {

using player::AnswerHttpQuery;
using relay::ResponseHead;

// Checks how AnswerHttpQuery hands out the parts of a ResponseHead as text, as numbers and as
// whole header lists. Head() builds the one partial answer the tests query, and the first test
// also queries with no answer yet. The size argument works both ways: it goes in as the room in
// the buffer and comes back as the length written or the bytes needed. It therefore has to be set
// again before a call, unless the returned size is just what the next call should offer.
ResponseHead Head() {
    ResponseHead head;
    head.status = 206;
    head.reason = "Partial Content";
    head.contentType = "video/mp2t";
    // Above 4294967295, so a length cut to 32 bits would show up as 705032704.
    head.contentLength = 5000000000ull;
    // Each line carries its own CR LF. The raw header test relies on the last value ending in "e".
    head.otherHeaders = "Content-Range: bytes 0-4999999999/5000000001\r\nX-Velmo-Relay: unreachable\r\n";
    return head;
}

TEST(HttpQuery, AnswersAsHttpQueryInfoDoesBeforeAndAfterTheAnswer) {
    constexpr HRESULT kOk = S_OK, kNotFound = HRESULT_FROM_WIN32(ERROR_HTTP_HEADER_NOT_FOUND),
                      kSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
                      kInvalid = HRESULT_FROM_WIN32(ERROR_HTTP_INVALID_QUERY_REQUEST),
                      kNoAnswer = HRESULT_FROM_WIN32(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    enum Buffer { Large, Small, Null };
    const struct {
        const char* what;
        bool answered;
        DWORD option;
        Buffer buffer;
        HRESULT result;
        // The needed size counts the terminating zero: "video/mp2t" has 10 characters, so 11 is
        // expected.
        std::string value;  // the value, or the size needed when the buffer is too small
        DWORD index = 0;
    } cases[] = {
        {"status before the answer", false, HTTP_QUERY_STATUS_CODE, Large, kNoAnswer, ""},
        {"status", true, HTTP_QUERY_STATUS_CODE, Large, kOk, "206"},
        {"status text", true, HTTP_QUERY_STATUS_TEXT, Large, kOk, "Partial Content"},
        {"type, buffer too small", true, HTTP_QUERY_CONTENT_TYPE, Small, kSmall, "11"},
        {"type, no buffer", true, HTTP_QUERY_CONTENT_TYPE, Null, kSmall, "11"},
        {"a header of the answer", true, HTTP_QUERY_CONTENT_RANGE, Large, kOk, "bytes 0-4999999999/5000000001"},
        {"a header it does not have", true, HTTP_QUERY_LAST_MODIFIED, Large, kNotFound, ""},
        {"a second occurrence", true, HTTP_QUERY_CONTENT_TYPE, Large, kNotFound, "", 1},
        {"a query it does not know", true, HTTP_QUERY_COOKIE, Large, kInvalid, ""},
        {"request headers", true, HTTP_QUERY_CONTENT_TYPE | HTTP_QUERY_FLAG_REQUEST_HEADERS, Large, kInvalid, ""},
        {"a date as SYSTEMTIME", true, HTTP_QUERY_EXPIRES | HTTP_QUERY_FLAG_SYSTEMTIME, Large, kInvalid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[64];
        // A known filling, so that bytes the call leaves alone can be told from bytes it zeroed.
        std::memset(buffer, 'x', sizeof(buffer));
        // Small only claims 4 bytes; the real buffer keeps its 64. Null goes with a size of 0, the
        // usual way to ask how much room is needed.
        DWORD size = c.buffer == Small ? 4 : c.buffer == Null ? 0 : sizeof(buffer);
        DWORD index = c.index;
        const HRESULT result = AnswerHttpQuery(c.answered ? std::optional(Head()) : std::nullopt, c.option,
                                               c.buffer == Null ? nullptr : buffer, &size, &index);
        EXPECT_EQ(result, c.result);
        if (result == kOk) {
            // On success the size leaves out the terminating zero: "206" gives 3, and the zero is
            // at buffer[3].
            EXPECT_EQ(std::string(buffer, size), c.value);
            EXPECT_EQ(buffer[size], '\0');
            // The index moves on to the next occurrence, so a caller can loop until the header is
            // not found.
            EXPECT_EQ(index, c.index + 1);
        } else if (result == kSmall) {
            EXPECT_EQ(std::to_string(size), c.value);
        } else {
            // Nothing the caller had in its buffer is left to be taken for a value.
            EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '\0'));
        }
    }
}

TEST(HttpQuery, NumbersComeAsThirtyTwoOrSixtyFourBits) {
    const std::optional<ResponseHead> head = Head();
    DWORD status = 0, size = sizeof(status);
    ASSERT_EQ(AnswerHttpQuery(head, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr), S_OK);
    EXPECT_EQ(status, 206u);
    EXPECT_EQ(size, sizeof(DWORD));
    ULONGLONG length = 0;
    // Room for 4 bytes where the number takes 8. The call must refuse and report 8, not write half
    // a number.
    size = sizeof(DWORD);
    EXPECT_EQ(AnswerHttpQuery(head, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &length, &size, nullptr),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, sizeof(ULONGLONG));
    // The size is not set again: the refusal above left it at 8, which is what this call needs.
    ASSERT_EQ(AnswerHttpQuery(head, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &length, &size, nullptr), S_OK);
    EXPECT_EQ(length, 5000000000ull);
}

TEST(HttpQuery, RawHeadersAreLinesEndedByCrLfOrByZeroBytes) {
    const std::optional<ResponseHead> head = Head();
    char buffer[512];
    DWORD size = sizeof(buffer);
    ASSERT_EQ(AnswerHttpQuery(head, HTTP_QUERY_RAW_HEADERS_CRLF, buffer, &size, nullptr), S_OK);
    const std::string crlf(buffer, size);
    // The status line has 28 characters, CR LF makes 30, and the 31st is the first letter of the
    // next header.
    EXPECT_EQ(crlf.substr(0, 31), "HTTP/1.1 206 Partial Content\r\nC");
    // The last header's own CR LF is followed by an empty line that ends the head.
    EXPECT_EQ(crlf.substr(crlf.size() - 5), "e\r\n\r\n");
    // The size now holds the length of the text just read, so the full room must be restored.
    size = sizeof(buffer);
    ASSERT_EQ(AnswerHttpQuery(head, HTTP_QUERY_RAW_HEADERS, buffer, &size, nullptr), S_OK);
    const std::string zeros(buffer, size);
    // The length is given because the zero at the end would otherwise be taken as the literal's
    // end and left out of the string.
    EXPECT_EQ(zeros.substr(0, 29), std::string("HTTP/1.1 206 Partial Content\0", 29));
    // The size covers the zero that ends the last line, but not the further zero that ends the
    // list.
    EXPECT_EQ(zeros.substr(zeros.size() - 2), std::string("e\0", 2));
    EXPECT_EQ(buffer[size], '\0');  // the list's own end
}

}  // namespace
