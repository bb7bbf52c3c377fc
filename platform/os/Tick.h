#pragma once

#include <cstdint>

namespace os {

// Milliseconds of a monotonic clock, wrapping at 2^32 like the Windows tick count: differences taken in
// unsigned 32-bit arithmetic stay right across the wrap.
std::uint32_t TickCount();

} // namespace os
