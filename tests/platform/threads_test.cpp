/*
 * Checks that kv::StartThread runs its body on a new thread with its own kv::GetCurrentThreadId,
 * and that kv::SetCurrentThreadNice changes only the calling thread's nice value. Each body passes
 * its results out through atomics, which are read only after join.
 */
#include "platform/base/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TEST(Threads, StartedThreadRunsItsBodyUnderItsOwnId) {
    // gtest runs the tests on the process's first thread.
    EXPECT_EQ(kv::GetCurrentThreadId(), static_cast<kv::DWORD>(getpid()));
    std::thread thread;
    std::atomic<kv::DWORD> id{0};
    ASSERT_TRUE(kv::StartThread(thread, [&] { id = kv::GetCurrentThreadId(); }));
    ASSERT_TRUE(thread.joinable());
    thread.join();
    EXPECT_NE(id.load(), 0u);
    EXPECT_NE(id.load(), kv::GetCurrentThreadId());
}

TEST(Threads, NiceValueChangesTheCallingThreadOnly) {
    const int before = getpriority(PRIO_PROCESS, 0);
    std::thread thread;
    std::atomic<int> inside{-100};
    std::atomic<bool> set{false};
    ASSERT_TRUE(kv::StartThread(thread, [&] {
        // A higher nice value needs no right.
        set = kv::SetCurrentThreadNice(before + 1);
        // On Linux, getpriority with PRIO_PROCESS and a thread id reads that one thread's nice
        // value, while the 0 used in the last check reads the calling thread's.
        inside = getpriority(PRIO_PROCESS, static_cast<id_t>(kv::GetCurrentThreadId()));
    }));
    thread.join();
    EXPECT_TRUE(set.load());
    EXPECT_EQ(inside.load(), before + 1);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}

} // namespace
