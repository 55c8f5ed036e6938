// Sending the main window into the tray and bringing it back, with the caption
// flight between the window and the notification area.
//
// The hidden parent: on the desktop a window in the tray is simply withdrawn
// (unmapped), which takes it out of the window manager's client list and so
// off the taskbar. While it is there it is also made transient for one
// never-shown window, the hidden parent, which keeps the list of windows in
// the tray: when the tray host goes away they are given back to the taskbar
// (minimised), so no window is ever left beyond reach.
#pragma once

#include "platform/base/win_types.h"
#include "tray/tray_area.h"

#include <QPointer>
#include <QWidget>

class CHiddenParentWnd {
public:
    CHiddenParentWnd() = default; // its window is created on first use
    ~CHiddenParentWnd();
    CHiddenParentWnd(const CHiddenParentWnd&) = delete;
    CHiddenParentWnd& operator=(const CHiddenParentWnd&) = delete;

    bool IsWindow() const { return !m_pWnd.isNull(); }
    // Creates the never-shown window; false when that fails (no application).
    bool CreateEx();
    QWidget* GetSafeHwnd() const { return m_pWnd.data(); }
    void DestroyWindow();

private:
    QPointer<QWidget> m_pWnd;
};

extern CHiddenParentWnd s_wndHiddenParent;

// Makes pWnd a window of the hidden parent (in the tray), or, with null, a
// top-level window of its own again.
void SetParent(QWidget* pWnd, CHiddenParentWnd* pParent);
// The windows whose parent is the hidden parent.
QList<QWidget*> HiddenParentChildren();

inline constexpr kv::UINT IDANI_CAPTION = 3;

kv::BOOL AnimateToTray(QWidget* pWnd, kv::BOOL bForceAnimation);
void AnimateFromTray(QWidget* pWnd, kv::BOOL bForceAnimation);
void LocateTrayArea(kv::LPRECT pRect);
kv::BOOL IsMinimizeAnimationOn();
kv::BOOL HideTaskbarButton(QWidget* pWnd);
// Flies a caption-high frame from one screen rectangle to the other.
kv::BOOL DrawAnimatedRects(QWidget* pWnd, int idAni, const kv::RECT& from, const kv::RECT& to);
// Whether a tray host shows an icon of this program, so that a window hidden
// into the tray can be brought back.
bool TrayIconReachable();
