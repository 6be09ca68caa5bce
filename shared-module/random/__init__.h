// The random number generator behind the `random` module: a fast 32-bit generator (not
// cryptographic) with one state per firmware.
#pragma once

#include <cstdint>

// The value of the first state word that marks a generator never seeded: the next draw
// seeds it from the hardware random source (or the millisecond tick).
inline constexpr uint32_t SHARED_MODULE_RANDOM_UNSEEDED = 0xEDA4BABAu;

void shared_modules_random_seed(uint32_t seed);
uint32_t shared_modules_random_getrandbits(uint8_t n); // 0 <= n <= 32
// A value in [0, count) (count > 0), drawn by masking and rejection.
uint32_t shared_modules_random_below(uint32_t count);
float shared_modules_random_random();
float shared_modules_random_uniform(float a, float b);
