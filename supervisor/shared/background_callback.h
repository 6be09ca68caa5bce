// The background-callback queue: how interrupts and other threads hand work to the main
// thread. A record is owned by whoever queues it and is queued at most once at a time.
#pragma once

using background_callback_fun = void (*)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Sets fun and data, then queues the record. Safe from any thread.
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Queues the record unless it is already queued, then wakes the main thread.
void background_callback_add_core(background_callback_t *cb);
// Runs every record queued before the call, in order (main thread). A nested call
// returns at once.
void background_callback_run_all();
// True when at least one record is queued.
bool background_callback_pending();
// At the end of an interpreter instance: drops every queued record that lies on the GC
// heap or whose data does (they can be queued again), keeps the others in order.
void background_callback_reset();
// During a collection: marks the data of every queued record.
void background_callback_gc_collect();
