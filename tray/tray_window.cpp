#include "tray/tray_window.h"

#include "platform/desktop/desktop_settings.h"
#include "platform/qt/caption_flight.h"
#include "platform/qt/notify_icon.h"
#include "platform/qt/qt_notify_icon_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <string>

using namespace kv;

namespace {

const char* const kInTrayProperty = "kvInTray";

// The hidden parent's window: never shown; it hands its windows back to the
// taskbar when the tray host goes away.
class HiddenParentWidget : public QWidget {
public:
    HiddenParentWidget() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
        setObjectName(QStringLiteral("KorvantaHiddenParent"));
        setAttribute(Qt::WA_DontShowOnScreen);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            if (m->message == TrayHostLostMessage()) {
                for (QWidget* w : HiddenParentChildren()) {
                    SetParent(w, nullptr);
                    w->showMinimized();
                }
            }
            m->result = 0;
            return true;
        }
        return QWidget::event(e);
    }
};

RECT ToRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

QRect ToQRect(const RECT& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

RECT WindowRect(QWidget* pWnd) {
    return ToRect(pWnd->frameGeometry());
}

} // namespace

CHiddenParentWnd::~CHiddenParentWnd() {
    // At process exit Qt may be gone already; its own clean-up then took the window.
    if (QApplication::instance())
        DestroyWindow();
}

bool CHiddenParentWnd::CreateEx() {
    if (IsWindow())
        return true;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    auto* w = new HiddenParentWidget;
    w->winId(); // a native window, never mapped
    m_pWnd = w;
    RegisterBroadcastWindow(w);
    // Destroyed while Qt is still up, whatever the order of static destruction.
    qAddPostRoutine([] { s_wndHiddenParent.DestroyWindow(); });
    return true;
}

void CHiddenParentWnd::DestroyWindow() {
    if (QWidget* w = m_pWnd.data()) {
        UnregisterBroadcastWindow(w);
        m_pWnd = nullptr;
        delete w;
    }
}

void SetParent(QWidget* pWnd, CHiddenParentWnd* pParent) {
    if (!pWnd)
        return;
    QWidget* parent = pParent ? pParent->GetSafeHwnd() : nullptr;
    pWnd->setProperty(kInTrayProperty, parent != nullptr);
    if (!pWnd->windowHandle() && !parent)
        return;
    pWnd->winId();
    QWindow* transientParent = parent ? parent->windowHandle() : nullptr;
    if (pWnd->windowHandle())
        pWnd->windowHandle()->setTransientParent(transientParent);
}

QList<QWidget*> HiddenParentChildren() {
    QList<QWidget*> children;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->property(kInTrayProperty).toBool())
            children.append(w);
    return children;
}

bool TrayIconReachable() {
    INotifyIconShell& shell = NotifyIconShell();
    return shell.HostAvailable() && shell.AnyIconShown();
}

void LocateTrayArea(LPRECT pRect) {
    if (!pRect)
        return;
    TrayDesktop desktop;
    RECT icon;
    if (NotifyIconShell().IconRect(icon.left, icon.top, icon.right, icon.bottom))
        desktop.taskbar = TaskbarWindow{icon, {}};
    QScreen* screen = QGuiApplication::primaryScreen();
    if (desktop.taskbar)
        if (QScreen* s = QGuiApplication::screenAt(ToQRect(icon).center()))
            screen = s;
    if (screen) {
        desktop.appBar =
            AppBarFromWorkArea(ToRect(screen->geometry()), ToRect(screen->availableGeometry()));
        desktop.workArea = ToRect(screen->availableGeometry());
    }
    *pRect = LocateTrayAreaIn(desktop);
}

BOOL IsMinimizeAnimationOn() {
    const DesktopAnimationSources desktop = ReadDesktopAnimationSources();
    // Qt's effect switch states a preference only under a platform theme the
    // user named; without one it is Qt's built-in default, not the user's.
    std::optional<bool> qtTheme;
    if (desktop.qtThemeNamed)
        qtTheme = QApplication::isEffectEnabled(Qt::UI_General);
    return DecideMinimizeAnimation(KdeAnimationSetting(desktop.kdeglobals),
                                   GtkAnimationSetting(desktop.gtkSettings), desktop.kdeSession,
                                   qtTheme)
               ? TRUE
               : FALSE;
}

BOOL HideTaskbarButton(QWidget* pWnd) {
    if (!s_wndHiddenParent.IsWindow() && !s_wndHiddenParent.CreateEx())
        return FALSE;
    SetParent(pWnd, &s_wndHiddenParent);
    return TRUE;
}

BOOL DrawAnimatedRects(QWidget* pWnd, int idAni, const RECT& from, const RECT& to) {
    if (idAni != IDANI_CAPTION || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return FALSE;
    int caption = 0;
    if (pWnd)
        caption = pWnd->geometry().top() - pWnd->frameGeometry().top();
    if (caption <= 0)
        caption = 20;
    FlyCaption(pWnd ? pWnd->windowTitle() : QString(),
               [&](double t) { return ToQRect(FlightFrame(from, to, caption, t)); });
    return TRUE;
}

BOOL AnimateToTray(QWidget* pWnd, BOOL bForceAnimation) {
    if (!pWnd)
        return FALSE;
    if (!TrayIconReachable()) {
        // No tray shows our icon, so a hidden window could never come back:
        // leave it on the taskbar, minimised.
        pWnd->showMinimized();
        return TRUE;
    }
    if (bForceAnimation || IsMinimizeAnimationOn()) {
        const RECT start = WindowRect(pWnd);
        RECT end;
        LocateTrayArea(&end);
        DrawAnimatedRects(pWnd, IDANI_CAPTION, start, end);
    }
    HideTaskbarButton(pWnd);
    const bool wasVisible = pWnd->isVisible();
    pWnd->hide();
    return wasVisible ? TRUE : FALSE;
}

void AnimateFromTray(QWidget* pWnd, BOOL bForceAnimation) {
    if (!pWnd)
        return;
    if (bForceAnimation || IsMinimizeAnimationOn()) {
        const RECT end = WindowRect(pWnd);
        RECT start;
        LocateTrayArea(&start);
        SetParent(pWnd, nullptr);
        DrawAnimatedRects(pWnd, IDANI_CAPTION, start, end);
    } else {
        SetParent(pWnd, nullptr);
    }
    // Back from the tray, or from the taskbar where no tray was to be had.
    pWnd->setWindowState(pWnd->windowState() & ~Qt::WindowMinimized);
    pWnd->show();
    pWnd->repaint();
    // The hidden parent is never shown, so there is nothing to activate there
    // first; the window itself is raised and activated.
    pWnd->raise();
    pWnd->activateWindow();
}
