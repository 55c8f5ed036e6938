/*
 * Exercises kv::WakeEvent: a Signal ends the next Wait, and Wait returns false when woken or timed
 * out, but true when the given descriptor is readable; -1 watches no descriptor. Upper time bounds
 * are generous so that slow machines pass, and lower bounds sit just under the timeout.
 */
#include "platform/base/wake_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(WakeEvent, SignalEndsOneWaitAndIsTakenByIt) {
    kv::WakeEvent wake;
    ASSERT_EQ(wake.Open(), 0);
    wake.Signal();
    wake.Signal(); // twice before a wait: still one wake-up
    auto start = Clock::now();
    EXPECT_FALSE(wake.Wait(-1, 10000));
    EXPECT_LT(MillisecondsSince(start), 5000);
    start = Clock::now();
    // The first Wait took both Signals, so this one runs to its 50 ms timeout; 40 ms leaves room
    // for coarse timers.
    EXPECT_FALSE(wake.Wait(-1, 50));
    EXPECT_GE(MillisecondsSince(start), 40);
}

TEST(WakeEvent, SignalFromAnotherThreadEndsAWaitInProgress) {
    kv::WakeEvent wake;
    ASSERT_EQ(wake.Open(), 0);
    const auto start = Clock::now();
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake.Signal();
    });
    EXPECT_FALSE(wake.Wait(-1, 10000));
    signaller.join();
    EXPECT_LT(MillisecondsSince(start), 5000);
}

TEST(WakeEvent, WaitReportsTheDescriptorReadable) {
    kv::WakeEvent wake;
    ASSERT_EQ(wake.Open(), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(wake.Wait(fds[0], 10)); // nothing to read yet
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(wake.Wait(fds[0], 10000));
    wake.Signal(); // woken and readable at once
    // Even with a wake-up pending, a readable descriptor makes Wait return true.
    EXPECT_TRUE(wake.Wait(fds[0], 10000));
    close(fds[0]);
    close(fds[1]);
}

} // namespace
