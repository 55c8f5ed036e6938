#include "tray/tray_window.h"

#include "platform/config_home.h"
#include "tray/notify_icon.h"
#include "tray/qt_notify_icon_shell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <fstream>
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

// The frame that flies from the window to the tray.
class CaptionFlight : public QWidget {
public:
    explicit CaptionFlight(const QString& title)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus),
          m_title(title) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("KorvantaCaptionFlight"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Active, QPalette::Highlight));
        p.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }

private:
    QString m_title;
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

std::string ReadSettingsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text(64 * 1024, '\0'); // settings files are small; read a bounded head
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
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
    const std::string home = ConfigHome();
    std::optional<bool> kde, gtk;
    if (!home.empty()) {
        kde = KdeAnimationSetting(ReadSettingsFile(home + "/kdeglobals"));
        gtk = GtkAnimationSetting(ReadSettingsFile(home + "/gtk-3.0/settings.ini"));
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const bool kdeFirst = desktop && std::string(desktop).find("KDE") != std::string::npos;
    // Qt's effect switch states a preference only under a platform theme the
    // user named; without one it is Qt's built-in default, not the user's.
    std::optional<bool> qtTheme;
    if (const char* theme = std::getenv("QT_QPA_PLATFORMTHEME"); theme && *theme)
        qtTheme = QApplication::isEffectEnabled(Qt::UI_General);
    return DecideMinimizeAnimation(kde, gtk, kdeFirst, qtTheme) ? TRUE : FALSE;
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
    CaptionFlight flight(pWnd ? pWnd->windowTitle() : QString());
    constexpr int kDurationMs = 200;
    constexpr int kFrameMs = 15;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, &loop, [&] {
        const double t = static_cast<double>(clock.elapsed()) / kDurationMs;
        flight.setGeometry(ToQRect(FlightFrame(from, to, caption, t)));
        if (t >= 1.0)
            loop.quit();
    });
    flight.setGeometry(ToQRect(FlightFrame(from, to, caption, 0.0)));
    flight.show();
    frames.start(kFrameMs);
    // The flight is short and ignores the user's input, as the caption
    // animation does.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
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
