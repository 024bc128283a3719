#include "player/local_player.h"

#include "player/page_stream.h"
#include "player/player_files.h"
#include "player/player_protocol.h"
#include "relay/relay.h"
#include "base/file_io.h"

namespace player {
namespace {

// {DD8FD39D-5FEC-4F7F-923D-FEEC1FAF63BE}: the program's own, named to the session with the handler.
constexpr CLSID kPlayerProtocolClass = {0xdd8fd39d, 0x5fec, 0x4f7f, {0x92, 0x3d, 0xfe, 0xec, 0x1f, 0xaf, 0x63, 0xbe}};

}  // namespace

std::wstring PlayerFolder() { return base::RunDirectory() + L"\\player"; }

LocalPlayer::LocalPlayer(std::wstring folder, std::wstring host) {
    const std::wstring page = folder + L"\\" + kPlayerPageFile;
    const DWORD attributes = GetFileAttributesW(page.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    base::ComPtr<IInternetSession> session;
    if (FAILED(CoInternetGetSession(0, session.Put(), 0)) || !session) return;
    relay_ = std::make_shared<relay::Relay>(host);
    factory_ = CreatePlayerProtocolFactory(std::move(folder), std::move(host), relay_);
    // The patterns are unused: the handler sees every http request of the process and passes on
    // what is not the player host's.
    if (!factory_ || FAILED(session->RegisterNameSpace(factory_.Get(), kPlayerProtocolClass, L"http", 0, nullptr, 0))) {
        factory_.Reset();
        return;
    }
    session_ = session;
}

void LocalPlayer::Rest(const std::wstring& pageAddress) const {
    if (session_ && relay_) relay_->ChannelRested(StreamOfPage(pageAddress), OptionsOfPage(pageAddress));
}

LocalPlayer::~LocalPlayer() {
    if (session_) session_->UnregisterNameSpace(factory_.Get(), L"http");
}

}  // namespace player
