#include "shared/runtime/interrupt_char.h"

#include "py/runtime.h"
#include "py/vlstate.h"
#include "supervisor/shared/background_callback.h"

std::atomic<int> vl_interrupt_char{-1};

namespace {
background_callback_t interrupt_cb;

// On the main thread: the interrupt is raised only while the character is still armed,
// so a Ctrl-C that arrives as code finishes cannot leak into the next prompt.
void schedule_interrupt(void *) {
    if (vl_interrupt_char.load() != -1) {
        vl_sched_keyboard_interrupt();
    }
}
} // namespace

void vl_hal_set_interrupt_char(int c) {
    vl_interrupt_char.store(c);
}

bool vl_hal_is_interrupted() {
    return VL_STATE_THREAD(vl_pending_exception) != VL_OBJ_NULL;
}

void vl_hal_interrupt_char_received() {
    background_callback_add(&interrupt_cb, schedule_interrupt, nullptr);
}
