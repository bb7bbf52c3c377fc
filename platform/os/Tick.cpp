/*
 * Converts the monotonic clock to milliseconds in 64 bits, then keeps only the low 32 bits.
 */
#include "platform/os/Tick.h"

#include <time.h>

namespace os {

std::uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

} // namespace os
