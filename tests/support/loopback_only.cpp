/*
 * Decides from the system's list of adapters whether an address beyond loopback is configured. The
 * list is fetched into a buffer that grows on demand, then walked until the first outside address
 * settles the answer.
 */
#include "support/loopback_only.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace testing_support {

bool OnlyLoopbackIsReachable() {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // When the buffer is too small the call stores the size it needs in size, and the list can
    // grow again before the next call, hence up to three tries.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // No addresses at all means nothing outside can be reached.
    if (result == ERROR_NO_DATA) return true;
    if (result != NO_ERROR) return false;  // unknown: taken as reachable
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
        // The loopback interface may carry addresses that stand for public and LAN hosts.
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address) continue;
            if (address->sa_family == AF_INET) {
                if (reinterpret_cast<const sockaddr_in*>(address)->sin_addr.S_un.S_un_b.s_b1 != 127) return false;
            } else if (address->sa_family == AF_INET6) {
                if (!IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)) return false;
            }
        }
    }
    return true;
}

}  // namespace testing_support
