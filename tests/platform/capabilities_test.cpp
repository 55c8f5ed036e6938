// Giving up every capability: checked in a child process, since the change
// cannot be undone, and read back the way an observer would see it.
#include "platform/base/capabilities.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The hexadecimal value of a "Cap...:" line of /proc/self/status.
std::uint64_t StatusMask(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return ~std::uint64_t{0};
}

TEST(Capabilities, DropLeavesEveryThreadSetEmptyForGood) {
    const bool root = geteuid() == 0;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit codes name the first check that failed.
        if (root && kv::EffectiveCapabilities() == 0)
            _exit(10); // root should start with capabilities
        if (kv::DropAllCapabilities() != 0)
            _exit(11);
        if (kv::EffectiveCapabilities() != 0)
            _exit(12);
        for (const char* field : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
            if (StatusMask(field) != 0)
                _exit(13);
        if (root && StatusMask("CapBnd") != 0)
            _exit(14); // root holds CAP_SETPCAP, so the bounding set goes too
        if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
            _exit(15);
        // Nothing comes back: not by a second drop, not for root by setuid(0).
        if (kv::DropAllCapabilities() != 0 || (root && setuid(0) != 0))
            _exit(16);
        if (StatusMask("CapEff") != 0 || StatusMask("CapPrm") != 0)
            _exit(17);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
