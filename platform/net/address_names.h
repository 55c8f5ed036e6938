// Name and address resolution through the system resolver.
#pragma once

#include "platform/base/win_types.h"

#include <string>

namespace kv {

// The host name of an IPv4 address in network byte order, by the system's
// reverse look-up (thread-safe). true with the name in name; false, name
// untouched, when there is no answer.
bool ReverseLookupIPv4(DWORD address, std::string& name);

} // namespace kv
