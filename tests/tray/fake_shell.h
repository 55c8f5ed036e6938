// A notification service that records every call and answers as told, so the
// tray object's state can be checked without a tray host.
#pragma once

#include "platform/desktop/dialog_units.h"
#include "platform/qt/notify_icon.h"

#include <QMenu>
#include <QPointer>

#include <string>
#include <vector>

namespace kvtest {

struct ShellCall {
    kv::DWORD message;
    kv::HWND hWnd;
    kv::UINT uID;
    kv::UINT uFlags;
    kv::UINT uCallbackMessage;
    qint64 iconKey;
    std::string tip;
};

class FakeShell : public kv::INotifyIconShell {
public:
    FakeShell();
    ~FakeShell() override;

    bool Supported() const override { return supported; }
    bool HostAvailable() const override { return host; }
    kv::BOOL NotifyIcon(kv::DWORD dwMessage, const kv::NOTIFYICONDATA& data) override;
    bool AnyIconShown() const override { return host && shown > 0; }
    bool IconRect(int& left, int& top, int& right, int& bottom) const override;
    kv::BOOL SetIconMenu(const kv::NOTIFYICONDATA& data, QMenu* menu) override;

    bool supported = true;
    bool host = true;
    bool failNext = false; // the next call fails
    int shown = 0;         // icons added and not deleted
    bool hasIconRect = false;
    kv::RECT iconRect;
    std::vector<ShellCall> calls;
    bool hostDrawsMenus = false; // a StatusNotifierItem host, which draws the menu itself
    QPointer<QMenu> hostMenu;    // the menu such a host was handed last

private:
    kv::INotifyIconShell* m_previous;
};

} // namespace kvtest
