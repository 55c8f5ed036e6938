// How these tests use the capture library's global objects: the settings and
// the service names keep their defaults and load no file (so nothing is
// written at exit), and reverse look-ups always fail, so no test reaches the
// network.
#include "capture/ns_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CaptureGlobals : public ::testing::Environment {
public:
    void SetUp() override {
        g_NSCashe.SetLookup([](kv::DWORD, std::string&) { return false; });
    }
};

const ::testing::Environment* const g_captureGlobals =
    ::testing::AddGlobalTestEnvironment(new CaptureGlobals);

} // namespace
