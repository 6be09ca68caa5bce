// The board port over the host operating-system services.
#include "supervisor/port.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#include "hostos/hostos.h"
#include "lib/tlsf/tlsf.h"
#include "ports/zephyr-br/supervisor/port_config.h"
#include "ports/zephyr-br/supervisor/tick_math.h"
#include "supervisor/shared/tick.h"

namespace {

// ---- Outer heap ------------------------------------------------------------------------

port_config_t g_config = port_default_config();

// A half-open range: start belongs to it, end does not. A region not yet mapped has two null
// pointers and contains nothing.
struct Region {
    char *start = nullptr;
    char *end = nullptr;
    bool contains(const void *p) const {
        return p >= static_cast<const void *>(start) && p < static_cast<const void *>(end);
    }
};

Region ram_bounds;             // free RAM after the OS image
Region libc_arena;             // the OS's own small allocator arena
tlsf::Heap *heap = nullptr;    // the outer heap over ram_bounds
tlsf::Heap *libc_heap = nullptr;
// Null until the outer heap exists; port_heap_get_largest_free_size uses it to choose between a
// fixed answer and a real query.
void *pools = nullptr;
uint8_t valid_pool_count = 0;
// Sums the allocator's block sizes, not the sizes requested, so the same measure must be added and
// subtracted. Blocks in the fallback arena are not counted.
size_t tlsf_heap_used = 0;
char *zephyr_malloc_bottom = nullptr;
char *zephyr_malloc_top = nullptr;

// Does not return on failure, so callers use the result unchecked. A size of 0 ends in abort too,
// because mmap rejects it.
char *map_region(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        hostos::printk("cannot map %zu bytes of RAM\n", bytes);
        abort();
    }
    return static_cast<char *>(p);
}

// The OS's standard-library allocator: a small arena of its own, created on first use.
void ensure_libc_heap() {
    if (libc_heap != nullptr) {
        return;
    }
    libc_arena.start = map_region(g_config.libc_arena_bytes);
    libc_arena.end = libc_arena.start + g_config.libc_arena_bytes;
    // The maximum equals the pool size: this arena is not meant to grow.
    libc_heap = tlsf::create_with_pool(libc_arena.start, g_config.libc_arena_bytes, g_config.libc_arena_bytes);
}

void *libc_malloc(size_t size) {
    ensure_libc_heap();
    return tlsf::malloc(libc_heap, size);
}

// Takes only pointers that came from libc_malloc; such a pointer implies that the heap has been
// created.
void libc_free(void *ptr) {
    tlsf::free(libc_heap, ptr);
}

// ---- Wake-up state ---------------------------------------------------------------------

hostos::Event main_needed;
// Both values are set and reset together and hold the earliest wake-up asked for, with kForever
// meaning none.
int64_t next_timeout = hostos::kForever;  // absolute kernel ticks
int64_t next_timepoint = hostos::kForever;
hostos::PeriodicTimer tick_timer;

// ---- Interrupt masking -----------------------------------------------------------------

std::recursive_mutex interrupt_lock;
// Counted per thread, so an unmatched enable is noticed even while another thread holds the lock.
thread_local int interrupt_nesting = 0;

} // namespace

port_config_t port_default_config() {
    return port_config_t{brindle_board_free_ram, 16 * 1024, false};
}

// Ignored once the outer heap exists, so call it before port_heap_init. The arena size takes
// effect only if nothing has been allocated yet, because the first allocation maps the arena for
// good.
void port_configure(const port_config_t &config) {
    if (heap == nullptr) {
        g_config = config;
    }
}

safe_mode_t port_init() {
    hostos::set_main_priority(14);
    // Only binds the callback; ticks begin when port_enable_tick starts the timer.
    tick_timer.init(supervisor_tick);
    return SAFE_MODE_NONE;
}

// Builds the outer heap once. Where it returns without one, valid_pool_count stays 0 and
// port_malloc serves requests from the fallback arena.
void port_heap_init() {
    if (heap != nullptr) {
        return;
    }
    // Learn where the OS's own allocator keeps its arena.
    void *probe = libc_malloc(32);
    // Only the probe's address is used afterwards, to tell whether the arena lies inside the
    // region.
    libc_free(probe);

    ram_bounds.start = map_region(g_config.ram_bytes);
    ram_bounds.end = ram_bounds.start + g_config.ram_bytes;
    const size_t size = size_t(ram_bounds.end - ram_bounds.start);
    if (size < 1024) {
        hostos::printk("Skipping region because the linker filled it up.\n");
        return;
    }
    // Making a heap here would leave two allocators managing the same bytes, so the region is left
    // to the first one.
    if (ram_bounds.contains(probe)) {
        zephyr_malloc_bottom = ram_bounds.start;
        zephyr_malloc_top = ram_bounds.end;
        hostos::printk("Skipping region because Zephyr malloc is within bounds\n");
        pools = nullptr;
        return;
    }
    hostos::printk("Init heap at %p - %p with size %d\n", static_cast<void *>(ram_bounds.start),
                   static_cast<void *>(ram_bounds.end), int(size));
    // The maximum must cover the pool being added, so a configured region larger than
    // brindle_max_ram_size raises it.
    size_t max_size = brindle_max_ram_size > size ? brindle_max_ram_size : size;
    heap = tlsf::create_with_pool(ram_bounds.start, size, max_size);
    if (heap != nullptr) {
        pools = ram_bounds.start;
        valid_pool_count++;
    }
}

// Tries the outer heap first and falls back to the OS arena when that heap is absent or full. The
// result may therefore lie in either, which is why port_free and port_realloc check the address.
void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (valid_pool_count > 0) {
        void *p = tlsf::malloc(heap, size);
        if (p != nullptr) {
            tlsf_heap_used += tlsf::block_size(p);
            return p;
        }
    }
    return libc_malloc(size);
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    // Each block goes back to the allocator whose arena holds it, so a block that came
    // from the fallback arena is never handed to the outer heap.
    if (valid_pool_count > 0 && ram_bounds.contains(ptr)) {
        // The size must be read before the block is freed.
        tlsf_heap_used -= tlsf::block_size(ptr);
        tlsf::free(heap, ptr);
    } else {
        libc_free(ptr);
    }
}

// Resizes within the allocator that owns the block. Only an outer-heap block can change sides,
// when that heap can't satisfy the new size; a fallback block stays in its arena.
void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (valid_pool_count > 0 && ram_bounds.contains(ptr)) {
        // Read first, because after a successful realloc the old pointer may no longer be valid.
        const size_t old_size = tlsf::block_size(ptr);
        void *p = tlsf::realloc(heap, ptr, size);
        if (p != nullptr) {
            tlsf_heap_used = tlsf_heap_used - old_size + tlsf::block_size(p);
            return p;
        }
        // Here null means the block was freed, not that memory ran out, so only the accounting is
        // left to do.
        if (size == 0) {
            tlsf_heap_used -= old_size;
            return nullptr;
        }
        // The outer heap is full: move the block to the fallback arena.
        void *q = libc_malloc(size);
        // If the arena is full as well, the old block is neither freed nor uncounted, and the
        // caller still owns it.
        if (q != nullptr) {
            // Copies the smaller of the two sizes: growing a 64-byte block to 200 copies 64, which
            // avoids reading past the old block.
            memcpy(q, ptr, old_size < size ? old_size : size);
            tlsf_heap_used -= old_size;
            tlsf::free(heap, ptr);
        }
        return q;
    }
    return tlsf::realloc(libc_heap, ptr, size);
}

// Without an outer heap there is nothing to query, so a fixed 65536 is reported.
size_t port_heap_get_largest_free_size() {
    if (pools == nullptr) {
        return 65536;
    }
    return tlsf::largest_request_for_block(tlsf::largest_free_block(heap));
}

size_t port_heap_used() {
    return tlsf_heap_used;
}

uintptr_t port_stack_get_limit() {
    return hostos::main_stack_bounds().limit;
}

uintptr_t port_stack_get_top() {
    return hostos::main_stack_bounds().top;
}

void port_enable_tick() {
    tick_timer.start(1000, 1000);
}

void port_disable_tick() {
    tick_timer.stop();
}

// Both results come from one reading of the clock, so the subticks belong to the returned tick.
// Pass null when they aren't needed.
uint64_t port_get_raw_ticks(uint8_t *subticks) {
    const int64_t uptime = hostos::uptime_ticks();
    if (subticks != nullptr) {
        *subticks = tick_math::subticks(uptime);
    }
    return tick_math::raw_ticks(uptime);
}

void port_interrupt_after_ticks(uint32_t ticks) {
    const int64_t deadline = hostos::uptime_ticks() + tick_math::os_ticks_for_raw(ticks);
    // Only an earlier deadline replaces the pending one. With 500 pending, a request for 800 is
    // ignored and one for 300 takes over.
    if (deadline < next_timepoint) {
        next_timeout = deadline;
        next_timepoint = deadline;
    }
}

// Waits for a posted event or the pending deadline. The deadline is then cleared, so it serves one
// wait and must be requested again before the next.
void port_idle_until_interrupt() {
    main_needed.wait(~0u, next_timeout);
    next_timeout = hostos::kForever;
    next_timepoint = hostos::kForever;
}

void port_wake_main_task() {
    main_needed.post(1);
}

void port_task_sleep_ms(int32_t msecs) {
    hostos::sleep_ms(msecs < 0 ? 0 : msecs);
}

void reset_cpu() {
    hostos::reboot();
}

bool port_boot_button_pressed() {
    return g_config.boot_button_held;
}

// The word is discarded and port_get_saved_word returns 0, so nothing can be carried across a
// restart this way.
void port_set_saved_word(uint32_t value) {
    (void)value;
}

uint32_t port_get_saved_word() {
    return 0;
}

// Calls nest within a thread: after two disables, the first enable leaves the lock held and the
// second lets other threads in.
void common_hal_mcu_disable_interrupts() {
    interrupt_lock.lock();
    interrupt_nesting++;
}

void common_hal_mcu_enable_interrupts() {
    if (interrupt_nesting == 0) {
        // More enables than disables: a firmware fault that the board reports through safe
        // mode on the next start. The lock is not held, so there is nothing to release.
        hostos::printk("interrupts enabled more often than disabled\n");
        return;
    }
    interrupt_nesting--;
    interrupt_lock.unlock();
}
