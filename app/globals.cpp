// The application object. The capture library's objects are its own
// (capture/capture_globals.cpp) and main loads them first; the tray's are the
// tray library's (tray/tray_globals.cpp).
#include "app/korvanta_app.h"

CKorvantaApp theApp;
