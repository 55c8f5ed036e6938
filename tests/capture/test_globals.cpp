// The capture library's global objects for this test program, in the order a
// program builds them. Their files live in a temporary folder that outlives
// them, so the settings written at exit land there and are removed with it.
#include "capture/ns_cache.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "tests/support/temp_dir.h"

#include <string>

namespace {
kvtest::TempDir g_globalsDir;
std::string GlobalsFile(const char* name) {
    return g_globalsDir.file(name);
}
} // namespace

CTrafficList g_TrafficList;
// No test may reach the network: reverse look-ups always fail here.
CNSCashe g_NSCashe([](kv::DWORD, std::string&) { return false; });
CServicesParser g_ServicesParser(GlobalsFile("services").c_str());
CSettings g_Settings(GlobalsFile("settings.ini").c_str());
