// Programme guides fetched from a loopback server into their kept copies: a whole answer replaces
// the copy, a failed one leaves it as it was; large compressed guides are fetched as they are.
#include "gui/local_player_fixture.h"
#include "relay/guide_copies.h"
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <string>

using namespace testing_support;

namespace {

constexpr unsigned short kGuidePort = 8459;

std::wstring TemporaryFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    const std::wstring folder = std::wstring(base) + L"velmo-guide-test";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

TEST(GuideCopies, AWholeAnswerReplacesTheCopyAndAFailedOneLeavesIt) {
    const std::string first = std::string("\x1F\x8B", 2) + std::string(300000, 'g');  // gzip's magic, as a .xml.gz starts
    std::string served = first;
    int status = 200;
    std::string seenEncoding = "?";
    HttpRecorder server(kGuidePort, [&](const RecordedRequest& request, const ResponseWriter& write) {
        seenEncoding = request.head.find("Accept-Encoding") == std::string::npos ? "none" : "asked";
        if (status != 200) return Reply(write, std::to_string(status) + " Failed", "", "<html>error</html>");
        if (request.target == "/cut") {
            write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000, 'x'));
            return;  // the connection ends short of its length
        }
        Reply(write, "200 OK", "Content-Type: application/gzip\r\n", served);
    });
    ASSERT_TRUE(server.Listening());
    const std::wstring folder = TemporaryFolder();
    const std::wstring address = L"http://127.0.0.1:8459/e.xml.gz";
    const std::wstring copy = relay::KeptGuidePath(folder, address);
    DeleteFileW(copy.c_str());
    EXPECT_NE(relay::KeptGuidePath(folder, L"http://127.0.0.1:8459/other.xml"), copy);
    EXPECT_FALSE(relay::IsFresh(copy));

    ASSERT_TRUE(relay::FetchGuideBeside(address, copy));
    EXPECT_EQ(seenEncoding, "none") << "a compressed guide is asked for as it is";
    ASSERT_TRUE(relay::ReplaceWithFetched(copy));
    EXPECT_EQ(base::ReadWholeFile(copy), first);
    EXPECT_TRUE(relay::IsFresh(copy));
    EXPECT_FALSE(relay::IsFresh(copy, 0));

    // A status other than 2xx, an answer cut short: no fetched file, the copy as it was.
    status = 404;
    EXPECT_FALSE(relay::FetchGuideBeside(address, copy));
    status = 200;
    EXPECT_FALSE(relay::FetchGuideBeside(L"http://127.0.0.1:8459/cut", copy));
    EXPECT_EQ(GetFileAttributesW((copy + L".new").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(base::ReadWholeFile(copy), first);

    // A fetch the reader then refuses is thrown away; the copy stays.
    served = "<html>not a guide</html>";
    ASSERT_TRUE(relay::FetchGuideBeside(address, copy));
    relay::DiscardFetched(copy);
    EXPECT_EQ(base::ReadWholeFile(copy), first);
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
