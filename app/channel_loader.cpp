#include "app/channel_loader.h"

#include "app/channel_list.h"
#include "app/main_form.h"
#include "catalogue/categories.h"
#include "catalogue/channel_extraction.h"
#include "catalogue/m3u_channels.h"
#include "relay/list_fetch.h"
#include "ui/controls.h"
#include "base/file_io.h"
#include "base/text_encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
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

// A channel text read front to back: a file beside the program, or a list fetched or kept.
struct ChannelSource {
    catalogue::TextReader read;
    unsigned long long size;  // 0: unknown
};

// Reads up to `size` bytes, fewer only at the end of the text; false when a read failed.
bool ReadFully(const ChannelSource& source, char* buffer, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        size_t read = 0;
        if (!source.read(buffer + got, size - got, read)) return false;
        if (read == 0) break;
        got += read;
    }
    return true;
}

// Appends the rest of the text to `text`; false when a read failed.
bool ReadRest(const ChannelSource& source, std::string& text) {
    if (source.size > text.size() && source.size < SIZE_MAX) text.reserve(static_cast<size_t>(source.size));
    constexpr size_t kChunk = 1024 * 1024;
    for (;;) {
        const size_t had = text.size();
        text.resize(had + kChunk);
        size_t got = 0;
        const bool ok = ReadFully(source, text.data() + had, kChunk, got);
        text.resize(had + got);
        if (!ok) return false;
        if (got < kChunk) return true;
    }
}

ChannelSource SourceOf(base::SequentialFile& file) {
    return {[&file](char* buffer, size_t size, size_t& read) { return file.Read(buffer, size, read); }, file.Size()};
}

ChannelSource SourceOf(std::string_view text) {
    auto rest = std::make_shared<std::string_view>(text);
    return {[rest](char* buffer, size_t size, size_t& read) {
                read = std::min(size, rest->size());
                std::memcpy(buffer, rest->data(), read);
                rest->remove_prefix(read);
                return true;
            },
            text.size()};
}

size_t FillChannelListFrom(const ChannelSource& source, bool reportFailure);

// Where the last list fetched whole from `address` is kept: a file named by a hash of the address
// in the program's local data folder; empty when there is no such folder.
std::wstring KeptListPath(const std::wstring& address) {
    const std::wstring folder = base::LocalDataDirectory();
    if (folder.empty()) return {};
    const std::wstring lists = folder + L"\\lists";
    if (!CreateDirectoryW(lists.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
    unsigned long long hash = 14695981039346656037ull;  // FNV-1a over the address's UTF-8 bytes
    for (const char c : base::WideToUtf8(address)) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    wchar_t name[17];
    swprintf(name, 17, L"%016llx", hash);
    return lists + L"\\" + name + L".list";
}

// A category whose list lives at an address: fetched and listed, and kept when it gave channels;
// when the fetch fails or gives none, the copy kept last time is listed instead.
void LoadListAtAddress(const std::wstring& address) {
    const std::wstring keptPath = KeptListPath(address);
    const std::string kept = keptPath.empty() ? std::string() : base::ReadWholeFile(keptPath);
    if (const std::optional<std::string> fetched = relay::FetchChannelList(address)) {
        if (FillChannelListFrom(SourceOf(*fetched), kept.empty()) > 0) {
            if (!keptPath.empty()) base::ReplaceFile(keptPath, *fetched);
            return;
        }
        if (kept.empty()) return;  // its failure was shown
    } else if (kept.empty()) {
        ShowLoadFailure();
        return;
    }
    FillChannelListFrom(SourceOf(kept), true);
}

}  // namespace

void OnCategorySelected() {
    HANDLE thread = CreateThread(nullptr, 0, &LoadChannels, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
}

DWORD WINAPI LoadChannels(void*) {
    try {
        const HWND combo = ControlWindow(组合框1);
        const std::wstring category = ui::WindowTextWide(combo);
        // A category whose index line names an address as its second field has its list there.
        const LRESULT position = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        const std::string index = base::ReadWholeFile(base::RunDirectory() + catalogue::kCategoryIndexFile);
        const std::string_view address =
            position >= 0 ? catalogue::CategoryListAddress(base::TextFromBytes(index), static_cast<size_t>(position)) : std::string_view();
        if (!address.empty()) {
            LoadListAtAddress(base::AnsiToWide(address));
            return 0;
        }
        base::SequentialFile file(base::RunDirectory() + L"\\" + category + L".dll");
        FillChannelList(file);
    } catch (...) {
        ShowLoadFailure();  // out of memory: the file cannot be loaded
    }
    return 0;
}

size_t FillChannelList(base::SequentialFile& file) { return FillChannelListFrom(SourceOf(file), true); }

namespace {

size_t FillChannelListFrom(const ChannelSource& source, bool reportFailure) {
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
    bool readFailed = !ReadFully(source, start.data(), start.size(), startBytes);
    start.resize(startBytes);
    catalogue::ChannelExtraction extraction;
    if (!readFailed && catalogue::IsM3uText(start)) {
        std::string text = std::move(start);
        readFailed = !ReadRest(source, text);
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
            return !readFailed && source.read(buffer, size, got);
        };
        extraction = catalogue::ExtractChannels(read, static_cast<size_t>(std::min<unsigned long long>(source.size, SIZE_MAX)),
                                                MatchingThreads(), take);
        if (readFailed) extraction.failed = true;
    }
    if (windowGone || !MainForm().CallOnGuiThread(&ShowAllOnGuiThread, list)) return extraction.channels;
    // A file that is missing or cannot be read to its end, a text without channels, no memory for
    // the rows: the load failed, and the rows it listed stay.
    if (extraction.failed || extraction.channels == 0) {
        if (reportFailure) ShowLoadFailure();
        return 0;
    }
    return extraction.channels;
}

}  // namespace

}  // namespace app
