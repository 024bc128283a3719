/*
 * Describes the main window in constant tables and owns the one form loaded from them.
 * LoadMainForm hands kMainForm to the form, whose events then lead to the handlers that fill the
 * categories, load channels and play them. The channel list keeps no rows of its own: it asks the
 * store behind ChannelListRows, which loader threads fill by way of the GUI thread. Those threads
 * also look up controls through ControlWindow, so it is not for the GUI thread alone.
 */
#include "app/main_form.h"

#include "app/created_handler.h"
#include "app/channel_list.h"
#include "app/channel_loader.h"
#include "app/size_limits.h"
#include "app/channel_rest.h"
#include "app/picture_handlers.h"
#include "app/playback_handlers.h"
#include "ui/controls.h"

#include <commctrl.h>

namespace app {
namespace {

using ui::ControlKind;
using ui::kFormItself;
using ui::kTabStop;
using ui::kVisible;

// The rows stand in the order of FormControl, since a control is looked up by that number: counted
// from 0, 超级列表框1 is 6 in both. Each group box comes before the controls that name it as their
// parent.
const ui::ControlDescription kControls[] = {
    {L"按钮2", ControlKind::PushButton, kFormItself, 664, 424, 112, 32, L"确认", kVisible | kTabStop, 0},
    {L"编辑框2", ControlKind::EditBox, kFormItself, 8, 418, 640, 40, L"这里是播放m3u8格式的地址", kVisible | kTabStop,
     ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL},
    {L"分组框2", ControlKind::GroupBox, kFormItself, 323, -3, 457, 408, L"播放区域", kVisible, 0},
    {L"超文本浏览框1", ControlKind::WebBrowser, 分组框2, 3, 17, 450, 390, nullptr, kVisible | kTabStop, 0},
    {L"分组框1", ControlKind::GroupBox, kFormItself, 9, -3, 310, 408, L"首页", kVisible, 0},
    {L"标签1", ControlKind::Label, 分组框1, 7, 217, 56, 16, L"资源分类", kVisible, 0},
    {L"超级列表框1", ControlKind::ListView, 分组框1, 3, 16, 304, 200, nullptr, kVisible | kTabStop, LVS_OWNERDATA},
    {L"组合框1", ControlKind::ComboBox, 分组框1, 7, 238, 296, 20, nullptr, kVisible | kTabStop, 0},
    {L"透明标签1", ControlKind::TransparentLabel, 分组框1, 142, 222, 64, 24, L"?\\?", 0, 0},
    {L"按钮1", ControlKind::PushButton, 分组框1, 214, 222, 88, 24, L"跳转", kTabStop, 0},
    {L"调节器1", ControlKind::SpinControl, 分组框1, 86, 222, 48, 24, nullptr, 0, 0},
    {L"编辑框1", ControlKind::EditBox, 分组框1, 7, 222, 72, 24, L"", kTabStop, ES_AUTOHSCROLL},
};
// Catches a row added or removed without its enumerator, but not two rows swapped.
static_assert(sizeof(kControls) / sizeof(kControls[0]) == FormControlCount);

// Column 1 holds the channel's address and is zero pixels wide, so it is never seen.
const ui::ListColumn kChannelColumns[] = {{L"1", 280}, {L"2", 0}};

void PlaySelectedChannel(const ui::EventInfo&) {
    OnChannelDoubleClicked(ControlWindow(超级列表框1), ControlWindow(超文本浏览框1), MainWindow());
}

const ui::EventBinding kEvents[] = {
    {kFormItself, ui::EventKind::Created, [](const ui::EventInfo&) { OnWindowCreated(); }},
    {按钮2, ui::EventKind::Clicked,
     [](const ui::EventInfo&) { OnConfirmClicked(ControlWindow(编辑框2), ControlWindow(超文本浏览框1)); }},
    {超级列表框1, ui::EventKind::DoubleClicked, &PlaySelectedChannel},
    // Enter on a selected row plays it exactly as a double-click does.
    {超级列表框1, ui::EventKind::Activated, &PlaySelectedChannel},
    {超级列表框1, ui::EventKind::CurrentItemChanged, [](const ui::EventInfo&) { OnChannelRowChanged(); }},
    {组合框1, ui::EventKind::ListItemSelected, [](const ui::EventInfo&) { OnCategorySelected(); }},
};

void ConfigureControls(ui::Form& form) {
    const HWND list = form.Control(超级列表框1);
    // The first value is the mask and the second the new state: full-row selection goes on, grid
    // lines go off, and the other extended styles stay as they are.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES, LVS_EX_FULLROWSELECT);
    SendMessageW(list, LVM_SETTEXTCOLOR, 0, RGB(0, 0, 0));
    SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, RGB(255, 255, 255));
    SendMessageW(list, LVM_SETBKCOLOR, 0, RGB(255, 255, 255));
    ui::ListViewAddColumns(list, kChannelColumns, sizeof(kChannelColumns) / sizeof(kChannelColumns[0]));
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, form.Scale(kChannelColumns[0].width));
    form.SetRowSource(超级列表框1, &ChannelListRows());
    // Zero asks for the control's maximum in place of the default of about 32,000 characters, so
    // that a long address is not cut short.
    SendMessageW(form.Control(编辑框2), EM_SETLIMITTEXT, 0, 0);
}

// After a DPI change: the label column and the size limits at the new DPI (the fonts, places and
// sizes are the form's and the layout's).
void OnDpiChanged(ui::Form& form) {
    // Only column 0 is rescaled, because the address column is zero wide at every DPI.
    SendMessageW(form.Control(超级列表框1), LVM_SETCOLUMNWIDTH, 0, form.Scale(kChannelColumns[0].width));
    // The maximums OnWindowCreated passes come from the screen size and not from Scale, so only
    // the minimums are renewed here.
    if (PreviousSizeLimitProc) {
        MinTrackWidth = form.Scale(kDesignMinWidth);
        MinTrackHeight = form.Scale(kDesignMinHeight);
    }
}

const ui::FormDescription kMainForm = {
    kInitialCaption, 804, 490, kControls, FormControlCount, kEvents, sizeof(kEvents) / sizeof(kEvents[0]),
    &ConfigureControls, &OnDpiChanged, &OnFormKeyDown, &OnAppCommand,
};

ui::Form mainForm;

}  // namespace

bool LoadMainForm() { return mainForm.Load(kMainForm); }
const ui::FormDescription& MainFormDescription() { return kMainForm; }
ui::Form& MainForm() { return mainForm; }
HWND MainWindow() { return mainForm.Window(); }
HWND ControlWindow(FormControl control) { return mainForm.Control(control); }

}  // namespace app
