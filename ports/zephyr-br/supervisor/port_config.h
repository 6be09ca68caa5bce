// Host settings of the board port, fixed before the firmware starts.
#pragma once

#include <cstddef>

struct port_config_t {
    size_t ram_bytes;       // size of the free-RAM region the outer heap manages
    size_t libc_arena_bytes; // the operating system's own small C-library arena
    bool boot_button_held;   // the boot button is held down from power-up on
};

// Must be called before port_heap_init(); later calls have no effect on a running heap.
void port_configure(const port_config_t &config);
port_config_t port_default_config();
