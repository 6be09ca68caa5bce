// The port layer: the board-specific floor under the run cycle and the supervisor
// services. Everything above it uses only these operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

// Board figures.
inline constexpr size_t brindle_max_ram_size = 0x42000; // 264 KiB
inline constexpr size_t brindle_board_free_ram = 127920; // what the OS image leaves free

safe_mode_t port_init();
void port_heap_init();

void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size();
// Bytes handed out by the outer heap, counted by its block sizes.
size_t port_heap_used();

uintptr_t port_stack_get_limit();
uintptr_t port_stack_get_top();

void port_enable_tick();
void port_disable_tick();
// Time since boot in 1/1024 s ticks; `subticks` receives the 1/32768 s remainder (5 bits).
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt();
void port_wake_main_task();
void port_task_sleep_ms(int32_t msecs);

[[noreturn]] void reset_cpu();
bool port_boot_button_pressed();

// The word kept across a reset. Not kept on this board: writes do nothing, reads give 0.
void port_set_saved_word(uint32_t value);
uint32_t port_get_saved_word();

// Interrupt masking. On the host, "interrupts" are the stand-in threads (tick timer,
// console reader, USB and network servers); disabling them takes a recursive lock that
// those threads take too. Calls nest.
void common_hal_mcu_disable_interrupts();
void common_hal_mcu_enable_interrupts();
