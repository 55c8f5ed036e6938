// The capture library's global objects, in the order they are constructed
// (and destroyed in reverse). They start empty, with the defaults: a program
// loads the services file and the settings from main, and the settings are
// written back at exit only when they were loaded.
#include "capture/ns_cache.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"

CTrafficList g_TrafficList;
CNSCashe g_NSCashe;
CServicesParser g_ServicesParser;
CSettings g_Settings;
