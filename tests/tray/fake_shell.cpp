/*
 * Stands in for the icon notification service in tests: construction installs the object as the
 * current shell and destruction puts back the one it replaced. NotifyIcon records each call before
 * answering as the public fields direct, and `shown` counts adds minus deletes.
 */
#include "tests/tray/fake_shell.h"

#include <cstring>

namespace kvtest {

FakeShell::FakeShell() : m_previous(kv::SetNotifyIconShell(this)) {}

FakeShell::~FakeShell() {
    kv::SetNotifyIconShell(m_previous);
}

kv::BOOL FakeShell::NotifyIcon(kv::DWORD dwMessage, const kv::NOTIFYICONDATA& data) {
    calls.push_back({dwMessage, data.hWnd, data.uID, data.uFlags, data.uCallbackMessage,
                     data.hIcon.cacheKey(),
                     std::string(data.szTip, strnlen(data.szTip, sizeof data.szTip))});
    // The call stays recorded even when it fails, so tests can count failed attempts. A failure
    // clears failNext and leaves shown unchanged.
    if (failNext || (dwMessage == kv::NIM_ADD && !host)) {
        failNext = false;
        return kv::FALSE;
    }
    if (dwMessage == kv::NIM_ADD)
        ++shown;
    else if (dwMessage == kv::NIM_DELETE)
        --shown;
    return kv::TRUE;
}

kv::BOOL FakeShell::SetIconMenu(const kv::NOTIFYICONDATA&, QMenu* menu) {
    if (!hostDrawsMenus || shown <= 0)
        return kv::FALSE;
    hostMenu = menu;
    return kv::TRUE;
}

bool FakeShell::IconRect(int& left, int& top, int& right, int& bottom) const {
    if (!hasIconRect)
        return false;
    left = iconRect.left;
    top = iconRect.top;
    right = iconRect.right;
    bottom = iconRect.bottom;
    return true;
}

} // namespace kvtest
