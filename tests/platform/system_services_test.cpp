/*
 * Checks the tick clock against a real sleep, the local time fields' ranges, the reported
 * executable path, and the message box presenter hook. The hook is installed around two calls and
 * then restored.
 */
#include "platform/base/module_path.h"
#include "platform/base/system_clock.h"
#include "platform/desktop/message_box.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SystemClock, TickAdvancesWithSleep) {
    const kv::DWORD before = kv::GetTickCount();
    kv::Sleep(30);
    const kv::DWORD elapsed = kv::GetTickCount() - before; // wraps like the original
    // The unsigned subtraction gives the right elapsed time even if the tick count wraps between
    // the two reads.
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 5000u);
}

TEST(SystemClock, LocalTimeFieldsAreInRange) {
    kv::SYSTEMTIME st{};
    kv::GetLocalTime(&st);
    EXPECT_GE(st.wYear, 2020);
    EXPECT_GE(st.wMonth, 1);
    EXPECT_LE(st.wMonth, 12);
    EXPECT_LE(st.wHour, 23);
    EXPECT_LE(st.wMilliseconds, 999);
}

TEST(ModulePath, NamesThisTestBinary) {
    char buf[4096];
    const kv::DWORD n = kv::GetModuleFileNameA(nullptr, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    // The returned count is the length of the path without its terminator.
    EXPECT_EQ(std::strlen(buf), n);
    EXPECT_EQ(kv::ExecutableBaseName(), "platform_tests");
    EXPECT_EQ(kv::ExecutableDir() + "/" + kv::ExecutableBaseName(), std::string(buf));
}

TEST(ModulePath, ShortBufferIsCutAndTerminated) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // With a short buffer, the count equals the buffer size, and the path is cut to seven
    // characters plus a terminating NUL.
    EXPECT_EQ(kv::GetModuleFileNameA(nullptr, buf, sizeof buf), 8u);
    EXPECT_EQ(buf[7], '\0');
    EXPECT_EQ(std::strlen(buf), 7u);
}

TEST(MessageBox, PresenterRecordsTextCaptionAndType) {
    std::vector<kv::MessageBoxRequest> seen;
    // SetMessageBoxPresenter returns the presenter it replaces. The test puts that one back
    // afterward, so later tests keep the usual behaviour.
    auto previous = kv::SetMessageBoxPresenter([&](const kv::MessageBoxRequest& r) {
        seen.push_back(r);
        return kv::IDOK;
    });
    kv::AfxMessageBox("first\nline", kv::MB_ICONERROR);
    kv::MessageBoxA(nullptr, "engine failed", "Warning", kv::MB_OK);
    kv::SetMessageBoxPresenter(previous);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "first\nline");
    EXPECT_EQ(seen[0].caption, "platform_tests"); // the executable's base name
    EXPECT_EQ(seen[0].type, kv::MB_ICONERROR);
    EXPECT_EQ(seen[1].caption, "Warning");
}

} // namespace
