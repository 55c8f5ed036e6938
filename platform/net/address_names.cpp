/*
 * Turns an IPv4 address into a host name through the system's reverse look-up.
 */
#include "platform/net/address_names.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kv {

bool ReverseLookupIPv4(DWORD address, std::string& name) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes a missing name a failure instead of returning the address as digits.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                    0, NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

} // namespace kv
