#include "supervisor/shared/safe_mode.h"

namespace {
safe_mode_t _safe_mode = SAFE_MODE_NONE;
}

safe_mode_t get_safe_mode() {
    return _safe_mode;
}

void set_safe_mode(safe_mode_t mode) {
    _safe_mode = mode;
}
