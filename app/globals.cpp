// The program's global objects, in the order they are constructed; they are
// destroyed in the reverse order after the main dialog has ended.
#include "app/korvanta_app.h"
#include "tray/system_tray.h"
#include "tray/tray_window.h"

CKorvantaApp theApp;

// 6: the tray module's "TaskbarCreated" message number.
const kv::UINT CSystemTray::s_nTaskbarCreatedMsg = kv::RegisterWindowMessage("TaskbarCreated");
// 7: the tray module's hidden parent; its window is created on first use.
CHiddenParentWnd s_wndHiddenParent;
