// Host operating-system services.
//
// This is the floor of the host build: the small set of kernel, device-information and
// diagnostic services that the board's real-time operating system offers the firmware,
// implemented over Linux. Nothing above the port layer calls it directly except where the
// board firmware would call its operating system (the port, the flash and USB stand-ins,
// sockets). It never touches Python objects.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace hostos {

// ---- Kernel time -----------------------------------------------------------------------

// Kernel ticks per second, as configured on the board.
inline constexpr int64_t kTicksPerSecond = 10000;
// The deadline that never expires.
inline constexpr int64_t kForever = INT64_MAX;

// Kernel uptime in 1/10000 s ticks since the firmware started (a reset restarts it).
int64_t uptime_ticks();
// Monotonic nanoseconds since the firmware started.
int64_t uptime_ns();
// Sleep the calling thread; negative values sleep 0.
void sleep_ms(int32_t ms);

// ---- Event object ----------------------------------------------------------------------
// A set of 32 flag bits. Any thread may post bits; one thread waits for them with an
// absolute deadline in kernel ticks. Waiting blocks in the kernel: no CPU is used.
class Event {
public:
    Event();
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Sets bits; callable from any thread and from signal-free "interrupt" threads.
    void post(uint32_t bits);
    // Waits until any bit in `mask` is set or the absolute deadline (kernel ticks, or
    // kForever) passes. Returns the bits of `mask` that were set, clearing them; 0 on
    // timeout.
    uint32_t wait(uint32_t mask, int64_t deadline_ticks);
    // Clears bits without waiting.
    void clear(uint32_t bits);

private:
    std::atomic<uint32_t> bits_{0};
    int fd_ = -1;
};

// ---- Periodic timer --------------------------------------------------------------------
// The expiry function runs on the timer's own thread, which stands in for interrupt
// context. A stopped timer's thread sleeps in the kernel.
class PeriodicTimer {
public:
    using Expiry = void (*)();
    PeriodicTimer() = default;
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer &) = delete;
    PeriodicTimer &operator=(const PeriodicTimer &) = delete;

    void init(Expiry fn);
    // First expiry after `first_us`, then every `period_us`.
    void start(uint32_t first_us, uint32_t period_us);
    void stop();
    bool running() const { return running_.load(std::memory_order_relaxed); }
    // Number of expiry calls since init (for tests and diagnostics).
    uint64_t expiry_count() const { return count_.load(std::memory_order_relaxed); }

private:
    static void *thread_main(void *self);
    Expiry fn_ = nullptr;
    int tfd_ = -1;
    int quit_fd_ = -1;
    unsigned long thread_ = 0;
    bool have_thread_ = false;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> count_{0};
};

// ---- Threads ---------------------------------------------------------------------------
// The firmware's main thread: a thread with a fixed-size stack whose bounds are known.
struct StackBounds {
    uintptr_t limit = 0; // lowest usable address
    uintptr_t top = 0;   // address just above the usable part
};
// Runs `fn(arg)` on a new thread with a stack of `stack_bytes` (plus a guard page) and
// waits for it to finish. Returns fn's result.
int run_on_main_thread(int (*fn)(void *), void *arg, size_t stack_bytes);
// Bounds of the main thread's stack (valid on that thread after run_on_main_thread).
StackBounds main_stack_bounds();
// Operating-system priority of the main thread (kept for the port layer's contract).
void set_main_priority(int prio);
int main_priority();

// ---- Reboot ----------------------------------------------------------------------------
// Hooks run (in registration order) before a reboot or an orderly exit: flush the flash,
// restore the terminal.
using ShutdownHook = void (*)();
void add_shutdown_hook(ShutdownHook hook);
void run_shutdown_hooks();
// Remembers the program's command line so that reboot() can start it again.
void set_command_line(int argc, char **argv);
// Flushes, restores and re-executes the program with the same command line, marking the
// new process as started by a software reset. Does not return.
[[noreturn]] void reboot();
// True when this process was started by reboot().
bool started_by_reboot();

// ---- Diagnostics -----------------------------------------------------------------------
// The kernel print function: goes to the log file of the run directory (or stderr when
// no log is open, and nowhere while quiet), never to the console.
void open_log(const char *path);
void close_log();
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap);

// ---- Hardware information --------------------------------------------------------------
// The processor's unique id as the operating system reports it: 8 bytes on this board.
inline constexpr size_t kDeviceIdLength = 8;
// Loads the id from `path` (hex text), creating it with random bytes when missing.
// `override_hex`, when non-null, replaces it for this run. Returns false on a bad value.
bool init_device_id(const char *path, const char *override_hex);
// Copies the device id; returns the number of bytes written (at most len), or a negative
// board errno.
int hwinfo_get_device_id(uint8_t *buf, size_t len);

// ---- Error numbers ---------------------------------------------------------------------
// Translates a Linux errno value into the board's operating-system errno value. Values
// with no board equivalent map to the board's EIO.
int board_errno_from_linux(int linux_errno);
// The board's symbolic name for one of its errno values, or null.
const char *board_errno_name(int board_errno);

} // namespace hostos
