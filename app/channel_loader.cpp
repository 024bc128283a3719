#include "app/channel_loader.h"

#include "app/channel_list.h"
#include "app/main_form.h"
#include "catalogue/channel_extraction.h"
#include "ui/controls.h"
#include "base/file_io.h"
#include "base/text_encoding.h"

#include <new>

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
    const catalogue::TextReader read = [&file](char* buffer, size_t size, size_t& got) {
        return file.Read(buffer, size, got);
    };
    const catalogue::ChannelExtraction extraction = catalogue::ExtractChannels(
        read, static_cast<size_t>(std::min<unsigned long long>(file.Size(), SIZE_MAX)), MatchingThreads(),
        [&](const catalogue::ChannelRows& piece) {
            RowHandOver handOver{list, &piece, false};
            windowGone = !MainForm().CallOnGuiThread(&AppendOnGuiThread, &handOver);
            if (!windowGone && !handOver.kept) throw std::bad_alloc();  // ends the load as failed
            return !windowGone;
        });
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
