// The program's global objects, in the order they are constructed; they are
// destroyed in the reverse order after the main dialog has ended, so the
// capture settings are written back on the way out.
#include "app/korvanta_app.h"
#include "capture/ns_cache.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "tray/system_tray.h"
#include "tray/tray_window.h"

CKorvantaApp theApp;
CTrafficList g_TrafficList;
CNSCashe g_NSCashe;
CServicesParser g_ServicesParser;
CSettings g_Settings;
// The tray module's "TaskbarCreated" message number.
const kv::UINT CSystemTray::s_nTaskbarCreatedMsg = kv::RegisterWindowMessage("TaskbarCreated");
// The tray module's hidden parent; its window is created on first use.
CHiddenParentWnd s_wndHiddenParent;
