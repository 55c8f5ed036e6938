// Helpers for widget tests: run a step once a modal window is up, and find
// top-level widgets of a type.
#pragma once

#include <QApplication>
#include <QWidget>

#include <functional>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace kvtest {

// Calls step with the first visible top-level widget of type T as soon as one
// appears (polling the event loop), for driving modal dialogs.
void WhenVisible(const std::function<bool(QWidget*)>& match,
                 const std::function<void(QWidget*)>& step, int timeoutMs = 5000);

template <typename T> void WhenVisible(const std::function<void(T*)>& step, int timeoutMs = 5000) {
    WhenVisible([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                [step](QWidget* w) { step(qobject_cast<T*>(w)); }, timeoutMs);
}

// Processes events for the given time.
void Pump(int ms);

} // namespace kvtest
