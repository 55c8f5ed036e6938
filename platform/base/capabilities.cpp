/*
 * Reads the calling thread's capability sets with raw capget, empties them with prctl and capset,
 * and then reads them again to confirm that all three are empty. ReadSets joins the two 32-bit
 * words of the version-3 kernel structure into one 64-bit mask per set, and both public functions
 * read through it.
 */
#include "platform/base/capabilities.h"

#include <cerrno>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv {

namespace {

struct CapSets {
    std::uint64_t effective = 0, permitted = 0, inheritable = 0;
};

// Version 3 of the header takes two 32-bit words per set: data[0] holds capabilities 0..31 and
// data[1] holds 32..63.
bool ReadSets(CapSets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    sets.effective = data[0].effective | std::uint64_t{data[1].effective} << 32;
    sets.permitted = data[0].permitted | std::uint64_t{data[1].permitted} << 32;
    sets.inheritable = data[0].inheritable | std::uint64_t{data[1].inheritable} << 32;
    return true;
}

} // namespace

int DropAllCapabilities() {
    CapSets before;
    if (!ReadSets(before))
        return errno;
    // The bounding set is touched only when CAP_SETPCAP is effective, because dropping from it
    // needs that capability; without it the loop is skipped and the other steps still run.
    if (before.effective & (std::uint64_t{1} << CAP_SETPCAP)) {
        // PR_CAPBSET_READ fails past the last capability this kernel knows.
        for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
                return errno;
    }
    // EINVAL: a kernel without ambient capabilities, so there are none to clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return errno;
    CapSets after;
    if (!ReadSets(after))
        return errno;
    // Reading the sets again after capset catches a call that succeeded yet left a bit set; any
    // remaining bit in the three sets is reported as EPERM.
    return after.effective | after.permitted | after.inheritable ? EPERM : 0;
}

std::uint64_t EffectiveCapabilities() {
    CapSets sets;
    return ReadSets(sets) ? sets.effective : ~std::uint64_t{0};
}

} // namespace kv
