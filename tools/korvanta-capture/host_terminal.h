// The terminal under korvanta-capture's live view: the alternate screen, the
// cursor hidden, and keys read one at a time without echo. One per process.
#pragma once

class CHostTerminal {
public:
    // Switches the terminal on standard output to the live view; keys are read
    // from standard input when it is a terminal. false when stdout is none.
    bool Enter();
    // Restores the screen and the input modes as they were.
    void Leave();
    bool Active() const;
    // The same as Leave, for a signal handler: async-signal-safe.
    static void LeaveFromSignal();

    // The descriptor to watch for keys, or -1.
    int KeyDescriptor() const;
    // Reads the keys typed so far; true when one of them asks to quit (q, Q).
    bool ReadQuitKey();
    // The size of the terminal on standard output; false when unknown.
    static bool Size(int& rows, int& cols);
};
