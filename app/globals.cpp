// The program's global objects, in the order they are constructed; they are
// destroyed in the reverse order after the main dialog has ended, so the
// capture settings are written back on the way out.
#include "app/korvanta_app.h"
#include "capture/ns_cache.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"

CKorvantaApp theApp;
CTrafficList g_TrafficList;
CNSCashe g_NSCashe;
CServicesParser g_ServicesParser;
CSettings g_Settings;
