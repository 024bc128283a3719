#include "app/program.h"

#include "app/channel_rest.h"
#include "app/main_form.h"
#include "app/picture_handlers.h"
#include "layout/layout.h"
#include "player/local_player.h"
#include "player/player_files.h"
#include "player/player_page.h"
#include "player/player_security.h"
#include "ui/browser_external.h"
#include "ui/browser_host.h"
#include "ui/form.h"
#include "base/text_encoding.h"

namespace app {

int RunProgram(HINSTANCE instance, void (*playerReady)()) {
    ui::InitialiseFramework(instance);
    layout::CreateLayoutLists();
    ui::AddExitNotification(&layout::ReleaseLayoutLists);
    const std::wstring playerHost = base::AnsiToWide(player::PlayerHost);
    ui::ConfigureBrowserFeatures();
    size_t pageMethodCount = 0;
    const ui::ExternalMethod* pageMethods = PageMethods(pageMethodCount);
    ui::SetBrowserExternal(pageMethods, pageMethodCount);
    // The control shows the player page and nothing else: links dropped on it, redirects and
    // whatever a page would open are cancelled.
    ui::SetBrowserNavigationCheck([playerHost](const std::wstring& address) {
        return player::IsPlayerPageAddress(address, playerHost);
    });
    {
        // With the player folder beside the exe the page, its plug-in and the sample stream are
        // answered in this process, from before the first navigation until the window is gone;
        // only then may the page read streams of other servers (through the security manager).
        static player::LocalPlayer* restingPlayer = nullptr;
        player::LocalPlayer localPlayer(player::PlayerFolder(), playerHost);
        if (localPlayer.Registered()) {
            ui::SetBrowserSecurityManager(player::CreatePlayerSecurityManager(playerHost).Get());
            // A row the user rests on is fetched ahead by this player's relay.
            restingPlayer = &localPlayer;
            SetRestHandler([](const std::wstring& page) { restingPlayer->Rest(page); });
            if (playerReady) playerReady();
        }
        if (!LoadMainForm()) return -1;
        MainForm().RunMessageLoop();
    }
    ui::RunExitNotifications();
    // Loaders may still be matching or waiting for the GUI thread: end them with the process now,
    // before anything static is torn down under them. Not ExitProcess: it ends those threads
    // wherever they are and then runs the libraries' detach code, which deadlocks when one of them
    // held a lock that code needs (the scripting and COM libraries the matchers use); nothing of
    // ours is left to flush.
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

}  // namespace app
