#include "platform/net/receive_all_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kv {

namespace {

// Accepts IPv4 frames only, read from the frame's protocol field so that it
// works the same whatever link header the device has.
bool AttachIpv4Filter(int sock) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_PROTOCOL)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::setsockopt(sock, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

} // namespace

unsigned InterfaceOwningAddress(const char* address) {
    in_addr wanted{};
    if (!address || ::inet_pton(AF_INET, address, &wanted) != 1)
        return 0;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return 0;
    unsigned index = 0;
    for (const ifaddrs* a = list; a && !index; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr != wanted.s_addr)
            continue;
        // Alias labels such as "eth0:1" belong to their base interface.
        char name[IF_NAMESIZE + 1] = {};
        std::strncpy(name, a->ifa_name, IF_NAMESIZE);
        if (char* colon = std::strchr(name, ':'))
            *colon = '\0';
        index = ::if_nametoindex(name);
    }
    ::freeifaddrs(list);
    return index;
}

int OpenReceiveAllSocket(const char* address) {
    // Protocol 0: nothing is queued until the filter is on and the socket is
    // bound to its interface, so no frame of another interface slips in.
    const int sock = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    const unsigned ifindex = InterfaceOwningAddress(address);
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    // ETH_P_ALL also hands over the frames the machine sends.
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = static_cast<int>(ifindex);
    if (ifindex == 0 || !AttachIpv4Filter(sock) ||
        ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(sock);
        return -1;
    }
    // The receive-all switch: promiscuous reception while the socket lives.
    // Not every device supports it; the socket works either way.
    packet_mreq promisc{};
    promisc.mr_ifindex = static_cast<int>(ifindex);
    promisc.mr_type = PACKET_MR_PROMISC;
    ::setsockopt(sock, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc, sizeof promisc);
    return sock;
}

} // namespace kv
