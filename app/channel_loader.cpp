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
};

void AppendOnGuiThread(void* data) {
    const auto& handOver = *static_cast<RowHandOver*>(data);
    AppendChannelRows(handOver.list, *handOver.rows);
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
        // Mapped, not read: the first piece is matched while the rest of a big file is still on disk.
        const base::MappedFile file(base::RunDirectory() + L"\\" + category + L".dll");
        FillChannelList(file.Bytes());
    } catch (const std::bad_alloc&) {
        ShowLoadFailure();  // out of memory: the file cannot be loaded
    }
    return 0;
}

size_t FillChannelList(std::string_view channelText) {
    const HWND list = ControlWindow(超级列表框1);
    bool windowGone = false;
    // Each piece's rows go to the GUI thread as one hand-over: appending them to the store costs
    // it a copy of their bytes, so loads running at once interleave only between pieces.
    const catalogue::ChannelExtraction extraction =
        catalogue::ExtractChannels(channelText, MatchingThreads(), [&](const catalogue::ChannelRows& piece) {
            RowHandOver handOver{list, &piece};
            windowGone = !MainForm().CallOnGuiThread(&AppendOnGuiThread, &handOver);
            return !windowGone;
        });
    if (windowGone || !MainForm().CallOnGuiThread(&ShowAllOnGuiThread, list)) return extraction.channels;
    if (extraction.failed || extraction.channels == 0) {
        ShowLoadFailure();
        return 0;
    }
    return extraction.channels;
}

}  // namespace app
