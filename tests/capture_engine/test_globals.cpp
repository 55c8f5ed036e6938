// The global objects the capture library works with, in the program's order.
#include "capture/ns_cache.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"

CTrafficList g_TrafficList;
CNSCashe g_NSCashe;
CServicesParser g_ServicesParser;
CSettings g_Settings;
