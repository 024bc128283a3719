// Program entry.
#include "app/program.h"

// Starts the program without a callback for the in-process player's registration.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return app::RunProgram(instance, nullptr); }
