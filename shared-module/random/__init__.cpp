// The generator: four words of state updated by additions, rotations and exclusive ors.
#include "shared-module/random/__init__.h"

#include <bit>
#include <cstring>

#include "shared-module/os/__init__.h"
#include "supervisor/shared/tick.h"

namespace {

// One state for the whole firmware (the generator holds no objects).
uint32_t yasmarang_pad = SHARED_MODULE_RANDOM_UNSEEDED;
uint32_t yasmarang_n = 69;
uint32_t yasmarang_d = 233;
uint8_t yasmarang_dat = 0;

uint32_t yasmarang() {
    if (yasmarang_pad == SHARED_MODULE_RANDOM_UNSEEDED) {
        uint8_t b[4];
        if (common_hal_os_urandom(b, sizeof b)) {
            memcpy(&yasmarang_pad, b, 4);
        } else {
            yasmarang_pad = uint32_t(supervisor_ticks_ms64());
        }
    }
    const uint32_t s = yasmarang_pad + yasmarang_dat + yasmarang_d * yasmarang_n;
    yasmarang_pad = std::rotl(s, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= std::rotl(s, 2);
    yasmarang_dat = uint8_t(yasmarang_dat ^ (yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^ (uint32_t(yasmarang_dat) << 1);
}

} // namespace

void shared_modules_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

uint32_t shared_modules_random_getrandbits(uint8_t n) {
    if (n == 0) {
        return 0;
    }
    const uint32_t mask = n >= 32 ? 0xffffffffu : ((1u << n) - 1);
    return yasmarang() & mask;
}

uint32_t shared_modules_random_below(uint32_t count) {
    // The smallest mask 2^k - 1 that covers every bit of count.
    uint32_t mask = count == 0 ? 0 : (0xffffffffu >> std::countl_zero(count));
    uint32_t v;
    do {
        v = yasmarang() & mask;
    } while (v >= count);
    return v;
}

float shared_modules_random_random() {
    // 23 random bits as the fraction of a float in [1, 2), minus 1.
    const uint32_t u = (yasmarang() & 0x7fffffu) | 0x3f800000u;
    return std::bit_cast<float>(u) - 1.0f;
}

float shared_modules_random_uniform(float a, float b) {
    return a + (b - a) * shared_modules_random_random();
}
