/*
 * Moves a short-lived, frameless, click-through top-level widget painted in the palette's
 * highlight colours along a path chosen by the caller. FlyCaption drives it with a QTimer that
 * ticks every frameMs inside a local QEventLoop; each tick turns elapsed time into t and moves the
 * widget, and the loop quits on the first tick where t reaches 1.
 */
#include "platform/qt/caption_flight.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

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

} // namespace

bool FlyCaption(const QString& title, const std::function<QRect(double t)>& frameAt, int durationMs,
                int frameMs) {
    // A QWidget needs a QApplication, so no widget is made without one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    // Lives on the stack and vanishes when the function returns.
    CaptionFlight flight(title);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, &loop, [&] {
        // t can overshoot: with durationMs 200, a tick at 210 ms gives 1.05, so frameAt must
        // accept values above 1; that frame is the last.
        const double t = static_cast<double>(clock.elapsed()) / durationMs;
        flight.setGeometry(frameAt(t));
        if (t >= 1.0)
            loop.quit();
    });
    // Placed before show so the first visible frame is already on the path.
    flight.setGeometry(frameAt(0.0));
    flight.show();
    frames.start(frameMs);
    // The flight is short and ignores the user's input, as the caption
    // animation does.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return true;
}
