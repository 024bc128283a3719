// The program from start to end: framework, layout lists, the player page's handler, the main
// window, the message loop.
#pragma once
#include <windows.h>

namespace app {

// Runs the program; `playerReady` (may be null) runs once the in-process player is registered,
// before the window is created: a test build starts what it adds there. Does not return.
int RunProgram(HINSTANCE instance, void (*playerReady)());

}  // namespace app
