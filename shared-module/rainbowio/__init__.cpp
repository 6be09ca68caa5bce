#include "shared-module/rainbowio/__init__.h"

#include <cmath>

int32_t colorwheel(float pos) {
    // Reduce into [0, 256): every position has a colour (also negative and huge ones,
    // which would otherwise give components far outside a byte).
    if (!std::isfinite(pos)) {
        pos = 0;
    }
    pos = pos - 256.0f * floorf(pos / 256.0f);
    if (pos >= 256.0f || pos < 0) {
        pos = 0;
    }
    auto scale = [](float p) -> int32_t {
        int32_t v = int32_t(p * 3);
        return v > 255 ? 255 : v;
    };
    if (pos < 85) {
        int32_t p = scale(pos);
        return ((255 - p) << 16) | (p << 8);
    }
    if (pos < 170) {
        int32_t p = scale(pos - 85);
        return ((255 - p) << 8) | p;
    }
    int32_t p = scale(pos - 170);
    return (p << 16) | (255 - p);
}
