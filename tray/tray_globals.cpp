// The tray module's two globals.
#include "tray/system_tray.h"
#include "tray/tray_window.h"

// The "TaskbarCreated" message number.
const kv::UINT CSystemTray::s_nTaskbarCreatedMsg = kv::RegisterWindowMessage("TaskbarCreated");
// The hidden parent; its window is created on first use.
CHiddenParentWnd s_wndHiddenParent;
