// Answers from the player folder: files read on the request's own thread, shared with whatever
// writes them (a segmenter rewriting a live playlist), and "not found" for what is not there.
#pragma once
#include "base/lock.h"
#include "relay/page_answer.h"

#include <string>
#include <vector>

namespace player {

// The player page as the program answers it: the page asks the program's relay for streams on
// other servers from the first request, as the program relays them itself.
inline constexpr char kRelayWhenNeeded[] = "<meta name=\"velmo-relay\" content=\"when-needed\">";
inline constexpr char kRelayFirst[] = "<meta name=\"velmo-relay\" content=\"first\">";

// The page and its plug-in as last read, answered from memory while the file's size and time of
// its last change stay the same: every channel starts with them.
class FileMemory {
public:
    struct Kept {
        std::wstring path;
        unsigned long long size = 0;
        FILETIME written{};
        std::string body;  // as answered
    };
    bool Find(const std::wstring& path, unsigned long long size, FILETIME written, std::string& body);
    void Keep(Kept kept);

private:
    base::Lock mutex_;
    std::vector<Kept> kept_;
};

// Answers with the file `file` (relative to `folder`) sent as `type`: 200 with its bytes, 404 when
// it is missing or a folder, a failed request when it is there but cannot be read. The page and
// the plug-in are kept in `memory`, when given.
void AnswerFromFile(relay::PageAnswer& response, const std::wstring& folder, const std::wstring& file, const wchar_t* type,
                    FileMemory* memory = nullptr);

// 404 with a short text.
void AnswerNotFound(relay::PageAnswer& response);

}  // namespace player
