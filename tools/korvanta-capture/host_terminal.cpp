/*
 * Switches the terminal into and out of the live view, keeping its state in file-scope flags so
 * the static LeaveFromSignal can undo Enter from a signal handler. Enter saves stdin's modes,
 * turns off line input and echo, and writes the entering sequence. Leave restores the saved modes
 * only when Enter applied them. KeyDescriptor and ReadQuitKey work only while the view and raw
 * keys are both on.
 */
#include "tools/korvanta-capture/host_terminal.h"

#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Read by the signal handler, so plain data set before it can run.
volatile std::sig_atomic_t g_active = 0;
volatile std::sig_atomic_t g_keysRaw = 0;
termios g_savedModes{};

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char kLeave[] = "\x1b[?25h\x1b[?1049l";

void WriteAll(const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

} // namespace

bool CHostTerminal::Enter() {
    // A second Enter while active returns false and leaves the saved modes alone.
    if (g_active || !isatty(STDOUT_FILENO))
        return false;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_savedModes) == 0) {
        termios modes = g_savedModes;
        // Keys arrive one by one and are not echoed; Ctrl+C still interrupts.
        modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // With both zero, read returns at once with whatever is queued, or 0, so ReadQuitKey never
        // blocks.
        modes.c_cc[VMIN] = 0;
        modes.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0)
            g_keysRaw = 1;
    }
    WriteAll(kEnter, sizeof kEnter - 1);
    g_active = 1;
    return true;
}

void CHostTerminal::Leave() {
    LeaveFromSignal();
}

void CHostTerminal::LeaveFromSignal() {
    if (!g_active)
        return;
    // Cleared first, so a repeated call returns early.
    g_active = 0;
    if (g_keysRaw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedModes);
        g_keysRaw = 0;
    }
    WriteAll(kLeave, sizeof kLeave - 1);
}

bool CHostTerminal::Active() const {
    return g_active != 0;
}

int CHostTerminal::KeyDescriptor() const {
    return g_active && g_keysRaw ? STDIN_FILENO : -1;
}

bool CHostTerminal::ReadQuitKey() {
    if (KeyDescriptor() < 0)
        return false;
    char keys[64];
    bool quit = false;
    ssize_t n;
    // Drains every queued key, so the descriptor stops polling as readable.
    while ((n = read(STDIN_FILENO, keys, sizeof keys)) > 0)
        quit = quit || std::memchr(keys, 'q', static_cast<std::size_t>(n)) ||
               std::memchr(keys, 'Q', static_cast<std::size_t>(n));
    return quit;
}

bool CHostTerminal::Size(int& rows, int& cols) {
    winsize size{};
    // A zero dimension counts as unknown; rows and cols are then left as passed in.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
        return false;
    rows = size.ws_row;
    cols = size.ws_col;
    return true;
}
