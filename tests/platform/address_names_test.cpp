#include "platform/net/address_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// 127.0.0.1 is named in every system's hosts file; the bytes in memory are in
// network order, so a look-up that swapped them would ask for 1.0.0.127.
TEST(AddressNames, LoopbackHasItsHostsFileName) {
    const unsigned char bytes[4] = {127, 0, 0, 1};
    kv::DWORD address;
    std::memcpy(&address, bytes, 4);
    std::string name = "unchanged";
    ASSERT_TRUE(kv::ReverseLookupIPv4(address, name));
    EXPECT_EQ(name, "localhost");
}

} // namespace
