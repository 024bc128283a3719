// A bridge that lets a browser on this machine play through the program's own in-process player,
// registered in this process: it answers HTTP on a loopback port. Each request, its host taken as
// the player host, is bound through urlmon as the web-browser control's engine binds it; the
// status and headers read back from the binding (IWinInetHttpInfo, as the engine reads them) and
// the bytes as they arrive go back to the client.
#pragma once
#include <functional>
#include <string>

namespace testing_support {

// Answers a GET of `target` itself (on the connection's thread) with a JSON body, or with a whole
// response when the answer starts with "HTTP/"; false: not its own.
using BridgeExtra = std::function<bool(const std::string& target, std::string& answer)>;

// Serves 127.0.0.1:`port` through urlmon bindings made on the calling thread (which needs COM)
// until its message loop ends; `listening` runs once the port listens. False when it cannot listen.
bool ServeBridge(int port, const std::function<void()>& listening = nullptr, BridgeExtra extra = nullptr);

}  // namespace testing_support
