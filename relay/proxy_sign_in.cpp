/*
 * Finds the user name and password for a proxy's challenge and keeps one state per proxy for the
 * whole run. A request gets the credential held in memory if it differs from the refused one, then
 * on a first challenge the stored one, and at last what the user types. One lock covers all these
 * steps, so requests challenged together wait and share the outcome. A credential marked `asked`
 * still needs ConfirmProxyCredential once the proxy has answered.
 */
#include "relay/proxy_sign_in.h"

#include <wincred.h>

#include <map>

#include "base/lock.h"

namespace relay {
namespace {

struct ProxyState {
    std::optional<ProxyCredential> current;
    bool asked = false;  // the prompt came once this run
};

// Allocated once and not destroyed, so a request still running while the process exits does not
// meet a destroyed lock.
base::Lock& SignInMutex() {
    static base::Lock* mutex = new base::Lock;  // held across the prompt: one question at a time
    return *mutex;
}

std::map<std::wstring, ProxyState>& States() {
    static auto* states = new std::map<std::wstring, ProxyState>;
    return *states;
}

std::optional<ProxyCredential> StoredCredential(const std::wstring& target) {
    PCREDENTIALW stored = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &stored)) return std::nullopt;
    ProxyCredential credential;
    credential.user = stored->UserName ? stored->UserName : L"";
    // The blob's size is in bytes and it carries no terminator: 16 bytes give 8 characters.
    credential.password.assign(reinterpret_cast<const wchar_t*>(stored->CredentialBlob), stored->CredentialBlobSize / sizeof(wchar_t));
    // Wiped before CredFree, which needs the pointer still valid here.
    SecureZeroMemory(stored->CredentialBlob, stored->CredentialBlobSize);
    CredFree(stored);
    return credential;
}

std::optional<ProxyCredential> Ask(const std::wstring& target, bool afterRefusal) {
    const std::wstring message = L"代理服务器 " + target + L" 要求登录，请输入用户名和密码。";
    CREDUI_INFOW info{};
    info.cbSize = sizeof(info);
    info.pszMessageText = message.c_str();
    info.pszCaptionText = L"Velmo在线直播";
    wchar_t user[CREDUI_MAX_USERNAME_LENGTH + 1] = L"";
    wchar_t password[CREDUI_MAX_PASSWORD_LENGTH + 1] = L"";
    BOOL save = FALSE;
    // EXPECT_CONFIRMATION holds back saving until ConfirmProxyCredential; ALWAYS_SHOW_UI brings up
    // the prompt even when the store already has a credential.
    const DWORD flags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX | CREDUI_FLAGS_EXPECT_CONFIRMATION |
                        CREDUI_FLAGS_ALWAYS_SHOW_UI | (afterRefusal ? CREDUI_FLAGS_INCORRECT_PASSWORD : 0);
    const DWORD result = CredUIPromptForCredentialsW(&info, target.c_str(), nullptr, afterRefusal ? ERROR_LOGON_FAILURE : 0, user,
                                                     CREDUI_MAX_USERNAME_LENGTH + 1, password, CREDUI_MAX_PASSWORD_LENGTH + 1,
                                                     &save, flags);
    std::optional<ProxyCredential> credential;
    if (result == NO_ERROR) credential = ProxyCredential{user, password, true};
    SecureZeroMemory(password, sizeof(password));
    return credential;
}

}  // namespace

std::wstring ProxyCredentialTarget(const std::wstring& proxyServer) {
    const size_t scheme = proxyServer.find(L"://");
    std::wstring target = scheme == std::wstring::npos ? proxyServer : proxyServer.substr(scheme + 3);
    return target.substr(0, target.find(L'/'));
}

std::optional<ProxyCredential> ProxyCredentialFor(const std::wstring& proxyServer,
                                                  const std::optional<ProxyCredential>& rejected) {
    const std::wstring target = ProxyCredentialTarget(proxyServer);
    std::lock_guard<base::Lock> lock(SignInMutex());
    ProxyState& state = States()[target];
    const auto same = [](const ProxyCredential& a, const ProxyCredential& b) { return a.user == b.user && a.password == b.password; };
    // Another request brought a newer one while this one waited.
    if (state.current && (!rejected || !same(*state.current, *rejected))) {
        ProxyCredential current = *state.current;
        // Only the request that prompted sees the mark. Say two requests are refused with A: the
        // first prompts and gets B, the second then finds B differs from A and returns it
        // unmarked.
        current.asked = false;
        return current;
    }
    // After a refusal the store is not read again, since the refused credential may have come from
    // it.
    if (!rejected) {
        if ((state.current = StoredCredential(target))) return state.current;
    }
    state.current.reset();
    if (state.asked) return std::nullopt;
    // Set before the prompt, so a cancel counts too and later requests do not ask again.
    state.asked = true;
    state.current = Ask(target, rejected.has_value());
    return state.current;
}

// The name must be the one the prompt was given, as Windows finds the pending credential by it.
void ConfirmProxyCredential(const std::wstring& proxyServer, bool taken) {
    CredUIConfirmCredentialsW(ProxyCredentialTarget(proxyServer).c_str(), taken);
}

}  // namespace relay
