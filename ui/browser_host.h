// The window that hosts the system web-browser control through a small OLE container of our own,
// made to behave as part of the program: no borders, menus, dialogs or windows of a browser.
#pragma once
#include "ui/browser_events.h"

#include <windows.h>
#include <urlmon.h>

#include <functional>
#include <string>

namespace ui {

inline constexpr wchar_t kBrowserHostClass[] = L"VelmoBrowserHost";

bool RegisterBrowserHostClass(HINSTANCE instance);

// Sets the engine's feature controls a video host needs, for this process (no navigation sounds,
// no browser prompts or downloads, compression, native XMLHttpRequest); call before the first
// control is created. Returns how many the engine took.
int ConfigureBrowserFeatures();

// The security manager that browser controls created from now on offer to their engine (the
// client site's SID_SInternetSecurityManager service); null leaves everything to the default.
void SetBrowserSecurityManager(IInternetSecurityManager* manager);

// Starts navigating the browser in a host window to an address; returns without waiting for the
// page. False, and the player area says so, when the control is missing or refuses to start.
bool BrowserNavigate(HWND host, const std::wstring& address);

// Keys for the browser, seen by the message loop before anything else: F5 anywhere in the window
// reloads the player; in the player area, keys that would open a browser's windows or dialogs
// are dropped and the rest go to the control. True when the message was taken.
bool BrowserPreTranslateMessage(HWND host, MSG& message);

enum class BrowserKeyAction { PassOn, Drop, Reload };
// What a key pressed with these modifiers does in the player area.
BrowserKeyAction BrowserKeyVerdict(UINT virtualKey, bool control, bool alt);

}  // namespace ui
