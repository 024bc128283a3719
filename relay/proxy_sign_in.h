// Signing in to the user's proxy when it answers 407: with the user's own logon where the proxy
// takes it (Negotiate, NTLM), else with a user name and password, taken from the Windows
// credential store or asked for once per run with the system's credential prompt.
#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace relay {

struct ProxyCredential {
    std::wstring user, password;
    bool asked = false;  // typed at the prompt just now: to be confirmed (saved) or rejected
};

// The credential store's name of a proxy: its "host:port", without a scheme.
std::wstring ProxyCredentialTarget(const std::wstring& proxyServer);

// The user name and password for `proxyServer`'s Basic or Digest challenge. `rejected` is the one
// the proxy refused last (nothing on the first challenge). Taken from the credential store (a
// generic credential under ProxyCredentialTarget), else asked for with the system's prompt,
// which offers to save it; the prompt comes once per proxy and run, and every request waits for
// it rather than asking again. Nothing when the user cancels or was asked before: the proxy's
// refusal then stands. Blocks: call it off WinHTTP's callbacks.
std::optional<ProxyCredential> ProxyCredentialFor(const std::wstring& proxyServer,
                                                  const std::optional<ProxyCredential>& rejected);

// What the proxy's next answer said of a credential typed at the prompt: kept in the store (where
// the user asked for that) when it was taken, forgotten when it was refused.
void ConfirmProxyCredential(const std::wstring& proxyServer, bool taken);

}  // namespace relay
