// Which addresses the program answers from its player folder, and what the page may read.
#include "player/player_files.h"
#include "player/player_security.h"
#include "ui/browser_host.h"
#include "base/text_encoding.h"

#include <gtest/gtest.h>

using player::PlayerRouteKind;

namespace {

// The same host is given to the routing, the security manager and the navigation check, so the
// three tests describe one player host.
constexpr wchar_t kHost[] = L"127.0.0.1";

// A route has three outcomes: PassOn leaves the address to the ordinary handler, File names a file
// of the player folder and its type, and Refused keeps the address for the player host but gives
// it no file. The host decides first: a wrong path on the player host is Refused, while the same
// path on another host is PassOn.
TEST(PlayerRouting, AnswersOnlyThePlayerHostsPageAndFilesAndNothingOutsideTheFolder) {
    const PlayerRouteKind passOn = PlayerRouteKind::PassOn, file = PlayerRouteKind::File,
                          refused = PlayerRouteKind::Refused;
    // Rows that are not files leave the last two members out, which makes them null. For a live
    // file the expected name is the decoded path with backslashes:
    // "/live/%E5%A4%AE%E8%A7%86/a%20b.TS" becomes "live\央视\a b.TS", and its type follows from the
    // extension in either case. An extension without a type of its own, such as .txt, gets
    // application/octet-stream.
    const struct {
        const wchar_t* address;
        PlayerRouteKind kind;
        const wchar_t* file;
        const wchar_t* type;
    } cases[] = {
        // The page with whatever query, the plug-in, on the host with no port or port 80, any case of scheme.
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&p=1&f=http://127.0.0.1/ckplayer/jym3u8.swf&a=http://x/y.m3u8&s=4",
         file, L"player.html", L"text/html; charset=utf-8"},
        {L"http://127.0.0.1/ckplayer/ckplayer.swf", file, L"player.html", L"text/html; charset=utf-8"},
        {L"HTTP://127.0.0.1:80/ckplayer/ckplayer.swf#x", file, L"player.html", L"text/html; charset=utf-8"},
        {L"http://127.0.0.1/ckplayer/jym3u8.swf", file, L"hls-plugin.js", L"application/javascript"},
        {L"http://127.0.0.1/live/sample/index.m3u8?t=1", file, L"live\\sample\\index.m3u8", L"application/vnd.apple.mpegurl"},
        {L"http://127.0.0.1/live/sample/index0.ts", file, L"live\\sample\\index0.ts", L"video/mp2t"},
        {L"http://127.0.0.1/live/%E5%A4%AE%E8%A7%86/a%20b.TS", file, L"live\\央视\\a b.TS", L"video/mp2t"},
        {L"http://127.0.0.1/live/notes.txt", file, L"live\\notes.txt", L"application/octet-stream"},
        // Other hosts, ports, schemes and user names go to the ordinary handler; other paths of the
        // player host are answered "not found".
        {L"http://127.0.0.1:8080/ckplayer/ckplayer.swf", passOn},
        {L"http://127.0.0.2/ckplayer/ckplayer.swf", passOn},
        {L"http://127.0.0.1.example/ckplayer/ckplayer.swf", passOn},
        {L"http://user@127.0.0.1/ckplayer/ckplayer.swf", passOn},
        {L"https://127.0.0.1/ckplayer/ckplayer.swf", passOn},
        {L"http://127.0.0.1/CKPLAYER/ckplayer.swf", refused},
        {L"http://127.0.0.1/ckplayer/other.swf", refused},
        {L"http://127.0.0.1/livex/a.ts", refused},
        {L"http://stream.example/live/a.ts", passOn},
        // Live paths that would reach outside live\, or name no plain file.
        {L"http://127.0.0.1/live/../player.html", refused},
        {L"http://127.0.0.1/live/%2e%2e/player.html", refused},
        {L"http://127.0.0.1/live/%2E%2E%2Fplayer.html", refused},
        {L"http://127.0.0.1/live/sample/./index.m3u8", refused},
        {L"http://127.0.0.1/live/..%5Cplayer.html", refused},
        {L"http://127.0.0.1/live/..\\player.html", refused},
        {L"http://127.0.0.1/live/C:%5Cwindows%5Cwin.ini", refused},
        {L"http://127.0.0.1/live/C:/windows/win.ini", refused},
        {L"http://127.0.0.1/live/index.m3u8:secret", refused},
        {L"http://127.0.0.1/live/index.m3u8::$DATA", refused},
        {L"http://127.0.0.1/live/CON", refused},
        {L"http://127.0.0.1/live/sample/nul.ts", refused},
        {L"http://127.0.0.1/live/com1.m3u8", refused},
        {L"http://127.0.0.1/live/LPT9", refused},
        {L"http://127.0.0.1/live/...", refused},
        {L"http://127.0.0.1/live/index.m3u8.", refused},
        {L"http://127.0.0.1/live/a%00.ts", refused},
        {L"http://127.0.0.1/live/a%zz.ts", refused},
        {L"http://127.0.0.1/live/%FF.ts", refused},
        {L"http://127.0.0.1/live//a.ts", refused},
        {L"http://127.0.0.1/live/", refused},
        {L"http://127.0.0.1/live/sample/", refused},
        {L"http://127.0.0.1/live/a*.ts", refused},
    };
    // The refused live paths show that the rules must hold for the decoded text: "%2E%2E%2F" is
    // the same step upwards as "../", and "%5C" is a separator. Windows adds rules of its own:
    // CON, NUL, COM1 and LPT9 are devices even with an extension, a colon names a drive or a
    // stream within a file, and a final dot is dropped when a file is opened.
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToAnsi(c.address));
        const player::PlayerRoute route = player::RoutePlayerRequest(c.address, kHost);
        EXPECT_EQ(route.kind, c.kind);
        // The remaining rows have no file or type to compare with.
        if (c.kind != file) continue;
        EXPECT_EQ(route.file, c.file);
        EXPECT_STREQ(route.type, c.type);
    }
    // Relay addresses name the stream they relay, with its query; only http and https streams.
    const struct {
        const wchar_t* address;
        // The null also chooses the expected kind below: Relay where an upstream is given, Refused
        // where it is not.
        const wchar_t* upstream;  // null: refused
    } relayed[] = {
        {L"http://127.0.0.1/relay/http/stream.example/a.m3u8", L"http://stream.example/a.m3u8"},
        {L"http://127.0.0.1/relay/HTTPS/stream.example:8443/live/a.m3u8?token=1&b=2#x",
         L"https://stream.example:8443/live/a.m3u8?token=1&b=2"},
        {L"http://127.0.0.1/relay/hop-2/http/[::1]:8080/s.ts", L"http://[::1]:8080/s.ts"},
        {L"http://127.0.0.1/relay/http/127.0.0.20?q", L"http://127.0.0.20/?q"},
        {L"http://127.0.0.1/relay/ftp/stream.example/a.ts", nullptr},
        {L"http://127.0.0.1/relay/http/user@stream.example/a.ts", nullptr},
        {L"http://127.0.0.1/relay/http//a.ts", nullptr},
        {L"http://127.0.0.1/relay/hop-x/http/stream.example/a.ts", nullptr},
        {L"http://127.0.0.1/relay/", nullptr},
    };
    for (const auto& c : relayed) {
        SCOPED_TRACE(base::WideToAnsi(c.address));
        const player::PlayerRoute route = player::RoutePlayerRequest(c.address, kHost);
        EXPECT_EQ(route.kind, c.upstream ? PlayerRouteKind::Relay : refused);
        if (c.upstream) {
            EXPECT_EQ(route.upstream, c.upstream);
        }
    }
    // A player host given by name matches in any case, on its name only.
    EXPECT_EQ(player::RoutePlayerRequest(L"http://Player.Example/ckplayer/jym3u8.swf", L"player.example").kind, file);
    // This name begins with the player host's name, so comparing only the beginning would match
    // it. The comparison has to cover the whole host.
    EXPECT_EQ(player::RoutePlayerRequest(L"http://player.example.evil/ckplayer/jym3u8.swf", L"player.example").kind,
              passOn);
}

// The control's engine asks the security manager; only cross-domain reads are allowed, and only to
// documents of the player host.
TEST(PlayerSecurity, AllowsOnlyCrossDomainDataAndOnlyToThePlayerHost) {
    // The manager is given only the host. It has to judge each question from the address and
    // action passed with it, so the order of the rows does not matter.
    const auto manager = player::CreatePlayerSecurityManager(kHost);
    const std::wstring page = L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&p=1&a=http://stream.example/a.m3u8";
    // An allowed row needs both halves: the right host and the cross-domain action. The other rows
    // break just one of them, so a failure shows which half was not looked at.
    const struct {
        const wchar_t* what;
        std::wstring url;
        DWORD action;
        HRESULT result;  // S_OK with URLPOLICY_ALLOW, or the default manager's turn
    } cases[] = {
        {L"the page reads a stream on another server", page, URLACTION_CROSS_DOMAIN_DATA, S_OK},
        {L"the relay's address named instead", L"http://127.0.0.1/relay/http/stream.example/a.m3u8",
         URLACTION_CROSS_DOMAIN_DATA, S_OK},
        {L"a document on another server", L"http://stream.example/a.html", URLACTION_CROSS_DOMAIN_DATA, INET_E_DEFAULT_ACTION},
        {L"the player host on another port", L"http://127.0.0.1:8080/ckplayer/ckplayer.swf", URLACTION_CROSS_DOMAIN_DATA,
         INET_E_DEFAULT_ACTION},
        {L"a file", L"file:///C:/x.html", URLACTION_CROSS_DOMAIN_DATA, INET_E_DEFAULT_ACTION},
        {L"scripts", page, URLACTION_SCRIPT_RUN, INET_E_DEFAULT_ACTION},
        {L"ActiveX controls", page, URLACTION_ACTIVEX_RUN, INET_E_DEFAULT_ACTION},
        {L"downloads", page, URLACTION_SHELL_FILE_DOWNLOAD, INET_E_DEFAULT_ACTION},
        {L"popups", page, URLACTION_FEATURE_BLOCK_INPUT_PROMPTS, INET_E_DEFAULT_ACTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToAnsi(c.what));
        // URLPOLICY_ALLOW is zero, so a policy that started at zero would look allowed even if
        // nothing had been written. This start value shows both a missing write and an unwanted
        // one.
        DWORD policy = 0xDEADBEEF;
        // INET_E_DEFAULT_ACTION is how a security manager leaves a question to the default one; it
        // is not a refusal of its own.
        EXPECT_EQ(manager->ProcessUrlAction(c.url.c_str(), c.action, reinterpret_cast<BYTE*>(&policy), sizeof(policy),
                                            nullptr, 0, PUAF_DEFAULT, 0),
                  c.result);
        EXPECT_EQ(policy, c.result == S_OK ? DWORD{URLPOLICY_ALLOW} : 0xDEADBEEF) << "the policy is written only when decided";
    }
    // No room for the policy, and every other question: the default manager's.
    BYTE small = 0;
    // The same question was allowed above. Here the buffer holds one byte and a policy takes four,
    // so the manager has to look at the size before it writes, or it would write past the
    // variable.
    EXPECT_EQ(manager->ProcessUrlAction(page.c_str(), URLACTION_CROSS_DOMAIN_DATA, &small, 1, nullptr, 0, 0, 0),
              INET_E_DEFAULT_ACTION);
    DWORD zone = 0;
    // The player host gets no special zone: the manager decides a single action and leaves the
    // zone of its pages to the default manager.
    EXPECT_EQ(manager->MapUrlToZone(page.c_str(), &zone, 0), INET_E_DEFAULT_ACTION);
    EXPECT_EQ(manager->SetZoneMapping(URLZONE_TRUSTED, L"http://127.0.0.1", SZM_CREATE), INET_E_DEFAULT_ACTION);
}

// The only documents the browser control may show: the player page at the player host.
TEST(PlayerNavigation, OnlyThePlayerPageAtThePlayerHostIsADocument) {
    // Being served from the player folder is not enough to be a document. The plug-in and the live
    // playlist are files to RoutePlayerRequest, yet they may not be shown; only the page's own
    // path may, with or without a query and port 80.
    const struct {
        const wchar_t* address;
        bool allowed;
    } cases[] = {
        {L"http://127.0.0.1/ckplayer/ckplayer.swf?c=0&p=1&a=http://stream.example/a.m3u8", true},
        {L"http://127.0.0.1:80/ckplayer/ckplayer.swf?a=https://s.example/%E5%A4%AE.m3u8", true},
        {L"HTTP://127.0.0.1/ckplayer/ckplayer.swf", true},
        {L"http://127.0.0.1/ckplayer/jym3u8.swf", false},
        {L"http://127.0.0.1/relay/http/stream.example/page.html", false},
        {L"http://127.0.0.1/live/sample/index.m3u8", false},
        {L"http://127.0.0.1:8080/ckplayer/ckplayer.swf", false},
        {L"http://evil.example/ckplayer/ckplayer.swf", false},
        {L"http://user@127.0.0.1/ckplayer/ckplayer.swf", false},
        {L"https://127.0.0.1/ckplayer/ckplayer.swf", false},
        {L"file:///C:/Users/x/Desktop/link.html", false},
        {L"javascript:alert(1)", false},
        {L"about:blank", false},
        {L"res://ieframe.dll/navcancl.htm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(base::WideToAnsi(c.address));
        // The check works on the address alone, so addresses without any host, such as
        // "about:blank" and "javascript:", have to come out as false too.
        EXPECT_EQ(player::IsPlayerPageAddress(c.address, kHost), c.allowed);
    }
}

// The engine's feature controls are set for this process only.
TEST(PlayerFeatures, NavigationSoundsAndBrowserPromptsAreOffForThisProcess) {
    // This has to run before the loop, which asks for the state that the call has set.
    EXPECT_EQ(ui::ConfigureBrowserFeatures(), 10);
    for (INTERNETFEATURELIST feature : {FEATURE_DISABLE_NAVIGATION_SOUNDS, FEATURE_WEBOC_POPUPMANAGEMENT,
                                        FEATURE_RESTRICT_FILEDOWNLOAD, FEATURE_XMLHTTP})
        EXPECT_EQ(CoInternetIsFeatureEnabled(feature, GET_FEATURE_FROM_PROCESS), S_OK) << feature;
}

// The verdict depends on the key together with Ctrl and Alt: N alone is passed on and Ctrl+N is
// dropped, while F5 reloads with or without Ctrl. Keys that belong to no listed browser command
// have to be passed on, or the page would lose its own controls, such as Space for pausing.
TEST(PlayerKeys, BrowserWindowsAndDialogsAreDroppedAndF5Reloads) {
    using ui::BrowserKeyAction;
    // Letters are given as capitals because the virtual-key code of a letter is its capital's
    // character code, whatever the state of Shift.
    const struct {
        const char* what;
        UINT key;
        bool control, alt;
        BrowserKeyAction action;
    } cases[] = {
        {"F5", VK_F5, false, false, BrowserKeyAction::Reload},
        {"Ctrl+F5", VK_F5, true, false, BrowserKeyAction::Reload},
        {"Ctrl+R", 'R', true, false, BrowserKeyAction::Reload},
        {"Ctrl+N new window", 'N', true, false, BrowserKeyAction::Drop},
        {"Ctrl+O open", 'O', true, false, BrowserKeyAction::Drop},
        {"Ctrl+P print", 'P', true, false, BrowserKeyAction::Drop},
        {"Ctrl+S save", 'S', true, false, BrowserKeyAction::Drop},
        {"Ctrl+F find", 'F', true, false, BrowserKeyAction::Drop},
        {"Alt+Left back", VK_LEFT, false, true, BrowserKeyAction::Drop},
        {"Backspace back", VK_BACK, false, false, BrowserKeyAction::Drop},
        {"Ctrl+C copy", 'C', true, false, BrowserKeyAction::PassOn},
        {"Space pauses the video", VK_SPACE, false, false, BrowserKeyAction::PassOn},
        {"Tab", VK_TAB, false, false, BrowserKeyAction::PassOn},
        {"N", 'N', false, false, BrowserKeyAction::PassOn},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::BrowserKeyVerdict(c.key, c.control, c.alt), c.action) << c.what;
}

}  // namespace
