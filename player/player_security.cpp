#include "player/player_security.h"

#include "player/player_files.h"
#include "base/com_object.h"

#include <cstring>
#include <new>

namespace player {
namespace {

// Decides one action only; every other question goes back to the default manager, as a host's
// manager must answer what it does not override.
class PlayerSecurityManager final : public base::ComObject<PlayerSecurityManager, IInternetSecurityManager> {
public:
    explicit PlayerSecurityManager(std::wstring host) : host_(std::move(host)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IInternetSecurityManager)
            return Give(out, static_cast<IInternetSecurityManager*>(this));
        return E_NOINTERFACE;
    }

    STDMETHODIMP SetSecuritySite(IInternetSecurityMgrSite*) override { return INET_E_DEFAULT_ACTION; }
    STDMETHODIMP GetSecuritySite(IInternetSecurityMgrSite** site) override {
        if (site) *site = nullptr;
        return INET_E_DEFAULT_ACTION;
    }
    STDMETHODIMP MapUrlToZone(LPCWSTR, DWORD*, DWORD) override { return INET_E_DEFAULT_ACTION; }
    STDMETHODIMP GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override { return INET_E_DEFAULT_ACTION; }
    STDMETHODIMP ProcessUrlAction(LPCWSTR url, DWORD action, BYTE* policy, DWORD policySize, BYTE*, DWORD, DWORD,
                                  DWORD) override {
        if (!url || !policy || policySize < sizeof(DWORD)) return INET_E_DEFAULT_ACTION;
        const std::optional<DWORD> decided = PlayerUrlPolicy(action, url, host_);
        if (!decided) return INET_E_DEFAULT_ACTION;
        std::memcpy(policy, &*decided, sizeof(DWORD));
        return *decided == URLPOLICY_ALLOW ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
        return INET_E_DEFAULT_ACTION;
    }
    STDMETHODIMP SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
    STDMETHODIMP GetZoneMappings(DWORD, IEnumString**, DWORD) override { return INET_E_DEFAULT_ACTION; }

private:
    friend ComObject;
    ~PlayerSecurityManager() = default;

    std::wstring host_;
};

}  // namespace

std::optional<DWORD> PlayerUrlPolicy(DWORD action, std::wstring_view url, std::wstring_view host) {
    // The page's plug-in reads streams with XMLHttpRequest; without this, a stream server that
    // sends no CORS headers could only be read through a relay. Granted to documents of the player
    // host alone: any other document the control might ever show (it is kept on the player page,
    // but a redirect or a host made to send something else) reads nothing of other sites.
    if (action != URLACTION_CROSS_DOMAIN_DATA || !IsPlayerHostAddress(url, host)) return std::nullopt;
    return DWORD{URLPOLICY_ALLOW};
}

base::ComPtr<IInternetSecurityManager> CreatePlayerSecurityManager(std::wstring host) {
    return base::ComPtr<IInternetSecurityManager>::Adopt(new (std::nothrow) PlayerSecurityManager(std::move(host)));
}

}  // namespace player
