#include "relay/page_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ReadAll(relay::PageAnswer& response) {
    std::string read;
    char buffer[4];
    size_t count = 0;
    HRESULT result;
    do {
        result = response.Read(buffer, sizeof(buffer), count);
        read.append(buffer, count);
    } while (result == S_OK);
    return read;
}

// A relay that gives its own verdict after part of a body was read replaces the body: the reader
// gets the new one from its start, never bytes from beyond it.
TEST(PageAnswer, AWholeAnswerAfterReadsIsReadFromItsStart) {
    relay::PageAnswer response;
    response.Answer({});
    const std::string first(64, 'a');
    response.Append(first.data(), first.size());
    char buffer[40];
    size_t count = 0;
    ASSERT_EQ(response.Read(buffer, sizeof(buffer), count), S_OK);
    ASSERT_EQ(count, sizeof(buffer));
    relay::ResponseHead verdict;
    verdict.status = 502;
    response.AnswerWhole(verdict, "relay: short");
    EXPECT_EQ(ReadAll(response), "relay: short");
    EXPECT_EQ(response.Head()->status, 502u);
}

}  // namespace
