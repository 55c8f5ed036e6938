// The application object: sets up the skin and runs the main dialog; the
// process ends when the dialog ends.
#pragma once

#include "platform/qt/win_app.h"

class CKorvantaApp : public CWinApp {
public:
    CKorvantaApp() = default;
    ~CKorvantaApp() override = default;

    // Always FALSE: there is no message loop after the main dialog.
    kv::BOOL InitInstance() override;
};

extern CKorvantaApp theApp;
