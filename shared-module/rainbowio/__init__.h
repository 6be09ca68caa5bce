// The colour wheel: a position on a 256-step hue circle as 0xRRGGBB.
#pragma once

#include <cstdint>

int32_t colorwheel(float pos);
