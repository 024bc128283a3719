#include "app/channel_loader.h"

#include "app/channel_list.h"
#include "app/main_form.h"
#include "catalogue/channel_extraction.h"
#include "catalogue/m3u_channels.h"
#include "ui/controls.h"
#include "base/file_io.h"
#include "base/text_encoding.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace app {
namespace {

struct RowHandOver {
    HWND list;
    const catalogue::ChannelRows* rows;
    bool kept;  // false when the store could not take them (out of memory)
};

void AppendOnGuiThread(void* data) {
    auto& handOver = *static_cast<RowHandOver*>(data);
    try {
        AppendChannelRows(handOver.list, *handOver.rows);
        handOver.kept = true;
    } catch (const std::bad_alloc&) {
        handOver.kept = false;
    }
}

void ShowAllOnGuiThread(void* list) { ShowAllChannelRows(static_cast<HWND>(list)); }

// Up to one matching thread per processor, as many as the first pieces show to pay.
catalogue::MatchingThreads MatchingThreads() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return {system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1, true};
}

void ShowLoadFailure() { ui::ShowMessage(L"获取失败", MB_ICONERROR | MB_OK); }

// "#EXTM3U" after a byte-order mark.
constexpr size_t kM3uMarkBytes = 10;

// Reads up to `size` bytes, fewer only at the end of the file; false when a read failed.
bool ReadFully(base::SequentialFile& file, char* buffer, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        size_t read = 0;
        if (!file.Read(buffer + got, size - got, read)) return false;
        if (read == 0) break;
        got += read;
    }
    return true;
}

// Appends the rest of the file to `text`; false when a read failed.
bool ReadRest(base::SequentialFile& file, std::string& text) {
    const unsigned long long size = file.Size();
    if (size > text.size() && size < SIZE_MAX) text.reserve(static_cast<size_t>(size));
    constexpr size_t kChunk = 1024 * 1024;
    for (;;) {
        const size_t had = text.size();
        text.resize(had + kChunk);
        size_t got = 0;
        const bool ok = ReadFully(file, text.data() + had, kChunk, got);
        text.resize(had + got);
        if (!ok) return false;
        if (got < kChunk) return true;
    }
}

}  // namespace

void OnCategorySelected() {
    HANDLE thread = CreateThread(nullptr, 0, &LoadChannels, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
}

DWORD WINAPI LoadChannels(void*) {
    try {
        const std::wstring category = ui::WindowTextWide(ControlWindow(组合框1));
        base::SequentialFile file(base::RunDirectory() + L"\\" + category + L".dll");
        FillChannelList(file);
    } catch (...) {
        ShowLoadFailure();  // out of memory: the file cannot be loaded
    }
    return 0;
}

size_t FillChannelList(base::SequentialFile& file) {
    const HWND list = ControlWindow(超级列表框1);
    bool windowGone = false;
    // Each piece's rows go to the GUI thread as one hand-over: appending them to the store costs
    // it a copy of their bytes, so loads running at once interleave only between pieces.
    const auto take = [&](const catalogue::ChannelRows& piece) {
        RowHandOver handOver{list, &piece, false};
        windowGone = !MainForm().CallOnGuiThread(&AppendOnGuiThread, &handOver);
        if (!windowGone && !handOver.kept) throw std::bad_alloc();  // ends the load as failed
        return !windowGone;
    };
    // The first bytes tell an M3U list (read whole, as its encoding is told by all of it) from the
    // line format (matched as it is read).
    std::string start(kM3uMarkBytes, '\0');
    size_t startBytes = 0;
    bool readFailed = !ReadFully(file, start.data(), start.size(), startBytes);
    start.resize(startBytes);
    catalogue::ChannelExtraction extraction;
    if (!readFailed && catalogue::IsM3uText(start)) {
        std::string text = std::move(start);
        readFailed = !ReadRest(file, text);
        extraction.failed = readFailed;
        extraction.channels = catalogue::ExtractM3uChannels(text, take);
    } else {
        size_t replayed = 0;
        const catalogue::TextReader read = [&](char* buffer, size_t size, size_t& got) {
            if (replayed < start.size()) {
                got = std::min(size, start.size() - replayed);
                std::memcpy(buffer, start.data() + replayed, got);
                replayed += got;
                return true;
            }
            return !readFailed && file.Read(buffer, size, got);
        };
        extraction = catalogue::ExtractChannels(read, static_cast<size_t>(std::min<unsigned long long>(file.Size(), SIZE_MAX)),
                                                MatchingThreads(), take);
        if (readFailed) extraction.failed = true;
    }
    if (windowGone || !MainForm().CallOnGuiThread(&ShowAllOnGuiThread, list)) return extraction.channels;
    // A file that is missing or cannot be read to its end, a text without channels, no memory for
    // the rows: the load failed, and the rows it listed stay.
    if (extraction.failed || extraction.channels == 0) {
        ShowLoadFailure();
        return 0;
    }
    return extraction.channels;
}

}  // namespace app
