// The program's global objects, in the order they are constructed. The
// capture library's objects are its own (capture/capture_globals.cpp), and
// main loads them first.
#include "app/korvanta_app.h"
#include "tray/system_tray.h"
#include "tray/tray_window.h"

CKorvantaApp theApp;
// The tray module's "TaskbarCreated" message number.
const kv::UINT CSystemTray::s_nTaskbarCreatedMsg = kv::RegisterWindowMessage("TaskbarCreated");
// The tray module's hidden parent; its window is created on first use.
CHiddenParentWnd s_wndHiddenParent;
