#include "net/local_addresses.h"

#include "platform/net/ip_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <vector>

LocalAddress g_aLocalAddr[kMaxLocalAddresses];
int g_nLocalAddr = 0;

namespace {
void DottedText(kv::DWORD networkOrder, char (&out)[16]) {
    in_addr a{};
    a.s_addr = networkOrder;
    if (!::inet_ntop(AF_INET, &a, out, sizeof out))
        out[0] = '\0';
}
} // namespace

int GetLocalAddresses(LocalAddress* table, int max) {
    if (!table || max <= 0)
        return 0;
    const unsigned long long bytes =
        static_cast<unsigned long long>(max) * sizeof(kv::MIB_IPADDRTABLE);
    if (bytes > 0xFFFFFFFFull)
        return 0;
    // DWORD elements keep the rows aligned.
    std::vector<kv::DWORD> buffer((bytes + sizeof(kv::DWORD) - 1) / sizeof(kv::DWORD));
    auto* addrs = reinterpret_cast<kv::MIB_IPADDRTABLE*>(buffer.data());
    kv::DWORD size = static_cast<kv::DWORD>(bytes);
    if (kv::GetIpAddrTable(addrs, &size, kv::FALSE) != kv::NO_ERROR)
        return 0;
    const int count = addrs->dwNumEntries < static_cast<kv::DWORD>(max)
                          ? static_cast<int>(addrs->dwNumEntries)
                          : max;
    for (int i = 0; i < count; ++i) {
        DottedText(addrs->table[i].dwAddr, table[i].szAddr);
        DottedText(addrs->table[i].dwMask, table[i].szMask);
    }
    return count;
}
