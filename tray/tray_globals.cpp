// Default definitions of the tray module's two globals for programs that do not
// define them (the tests). The desktop program defines both in app/globals.cpp,
// in its order of construction; the linker then takes those and leaves this
// file out of the program.
#include "tray/system_tray.h"
#include "tray/tray_window.h"

const kv::UINT CSystemTray::s_nTaskbarCreatedMsg = kv::RegisterWindowMessage("TaskbarCreated");
CHiddenParentWnd s_wndHiddenParent;
