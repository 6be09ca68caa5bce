// Conversions between the operating system's 10,000 Hz uptime and the supervisor's
// 1/1024 s raw ticks and 1/32768 s subticks.
#pragma once

#include <cstdint>

namespace tick_math {

inline constexpr int64_t kOsTicksPerSecond = 10000;

// Uptime in OS ticks to 1/32768 s units.
constexpr int64_t subtick_count(int64_t os_ticks) {
    return os_ticks * 32768 / kOsTicksPerSecond;
}
constexpr uint64_t raw_ticks(int64_t os_ticks) {
    return uint64_t(subtick_count(os_ticks) >> 5);
}
constexpr uint8_t subticks(int64_t os_ticks) {
    return uint8_t(subtick_count(os_ticks) & 0x1f);
}
// A wait of `ticks` raw ticks in OS ticks. The product is 64-bit: in 32 bits it wraps for
// waits above 2^32 / 10000 raw ticks (about 419 s).
constexpr int64_t os_ticks_for_raw(uint32_t ticks) {
    return int64_t((uint64_t(ticks) * uint64_t(kOsTicksPerSecond)) >> 10);
}
constexpr uint64_t ms_from_raw(uint64_t raw) {
    return raw * 1000 / 1024;
}
// Elapsed milliseconds between two 32-bit millisecond stamps, correct across a wrap.
constexpr uint32_t elapsed_ms32(uint32_t then, uint32_t now) {
    return now - then;
}

} // namespace tick_math
