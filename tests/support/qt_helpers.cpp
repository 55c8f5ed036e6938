/*
 * Drives widget tests from the event loop: WhenVisible polls every 10 ms from a heap timer that
 * outlives the call, so a step can run while a modal dialog's exec blocks the caller; Pump spins
 * the loop for a fixed time.
 */
#include "tests/support/qt_helpers.h"

#include <QElapsedTimer>
#include <QTimer>

namespace kvtest {

void WhenVisible(const std::function<bool(QWidget*)>& match,
                 const std::function<void(QWidget*)>& step, int timeoutMs) {
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && match(w)) {
                timer->stop();
                timer->deleteLater();
                delete clock;
                // The timer is stopped first, so the poll cannot fire again while step runs.
                step(w);
                return;
            }
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete clock;
        }
    });
    timer->start(10);
}

void Pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace kvtest
