/*
 * Keeps a first-in, first-out list of caller-owned records, linked both ways and changed only with
 * interrupts disabled. Adding a record links it at the tail and wakes the main task; a run
 * detaches the whole list and calls the records one by one with interrupts enabled. Reset and
 * garbage collection walk the same list, to drop records tied to the heap or to mark their data.
 */
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "supervisor/port.h"

namespace {
background_callback_t *callback_head = nullptr;
background_callback_t *callback_tail = nullptr;
int background_prevention_count = 0;
} // namespace

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    common_hal_mcu_disable_interrupts();
    // A record that is already queued keeps its place but will run with the new fun and data.
    cb->fun = fun;
    cb->data = data;
    common_hal_mcu_enable_interrupts();
    background_callback_add_core(cb);
}

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    // The first record has a null prev, so the head needs its own test. A new record must start
    // with prev null, or it would pass for queued.
    if (cb->prev != nullptr || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

bool background_callback_pending() {
    return callback_head != nullptr;
}

void background_callback_run_all() {
    if (callback_head == nullptr) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    background_prevention_count = 1;
    // Records added from here on form a new list for the next run, so a callback that queues
    // itself again cannot keep this loop going.
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        // The links are cleared before the call so that the callback can queue its own record
        // again; next was read first because that would overwrite it.
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    background_prevention_count--;
    common_hal_mcu_enable_interrupts();
}

void background_callback_reset() {
    common_hal_mcu_disable_interrupts();
    background_callback_t *cb = callback_head;
    background_callback_t *kept_tail = nullptr;
    callback_head = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            cb->next = nullptr;
            cb->prev = nullptr;
        } else {
            cb->prev = kept_tail;
            cb->next = nullptr;
            if (kept_tail != nullptr) {
                kept_tail->next = cb;
            } else {
                callback_head = cb;
            }
            kept_tail = cb;
        }
        cb = next;
    }
    callback_tail = kept_tail;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect() {
    common_hal_mcu_disable_interrupts();
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
    common_hal_mcu_enable_interrupts();
}
