// A wake-up signal for a thread that waits on a descriptor: another thread or
// a signal handler sets it, and the wait returns at once.
#pragma once

namespace kv {

class WakeEvent {
public:
    WakeEvent() = default;
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Makes the event (an eventfd). 0, or the errno value of the failure.
    int Open();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Wakes the next or current Wait. Safe from another thread and from a
    // signal handler; setting it twice before a Wait wakes one Wait.
    void Signal();

    // Waits up to ms milliseconds until fd (or -1 for none) is readable or
    // has an error or hang-up, or until the event is set; takes the event's
    // signal. true when fd reported such a state.
    bool Wait(int fd, int ms);

private:
    int m_fd = -1;
};

} // namespace kv
