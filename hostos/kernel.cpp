// Kernel services over Linux: uptime, sleep, event objects, periodic timers, the main
// thread and reboot.
#include "hostos/hostos.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace hostos {
namespace {

// Provides time, events, a periodic timer, the main thread and reboot on top of Linux clocks, file
// descriptors and threads. Uptime and event deadlines count from g_boot_ns on the monotonic clock,
// so changes to the wall clock do not affect them. An Event keeps its flags in an atomic word and
// uses an eventfd only to wake the waiter. A PeriodicTimer needs init before start, and its thread
// polls a timerfd and a quit eventfd. To restart the program, reboot needs set_command_line to
// have been called earlier.
int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Taken before main() runs, so that uptime starts with the process.
const int64_t g_boot_ns = monotonic_ns();

// 1,500,000,000 ns becomes 1 s and 500,000,000 ns. The input must not be negative, or tv_nsec
// would be out of range.
struct timespec ns_to_timespec(int64_t ns) {
    struct timespec ts;
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    return ts;
}

} // namespace

int64_t uptime_ns() {
    return monotonic_ns() - g_boot_ns;
}

int64_t uptime_ticks() {
    // One tick is 100,000 ns and the division rounds down, so 250,000 ns is 2 ticks.
    return uptime_ns() / (1000000000 / kTicksPerSecond);
}

void sleep_ms(int32_t ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    // Widened before multiplying, as 32 bits would overflow above 2147 ms.
    struct timespec ts = ns_to_timespec(int64_t(ms) * 1000000);
    // nanosleep writes the time left back into ts, so a signal does not lengthen or cut the sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- Event -----------------------------------------------------------------------------

Event::Event() {
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) {
        perror("eventfd");
        abort();
    }
}

Event::~Event() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void Event::post(uint32_t bits) {
    // The bits must be set before the write: a waiter woken first could find no bits, drain the
    // eventfd and sleep again.
    bits_.fetch_or(bits, std::memory_order_acq_rel);
    uint64_t one = 1;
    // A full counter (impossible in practice) still leaves the fd readable.
    ssize_t r = write(fd_, &one, sizeof one);
    (void)r;
}

void Event::clear(uint32_t bits) {
    bits_.fetch_and(~bits, std::memory_order_acq_rel);
}

uint32_t Event::wait(uint32_t mask, int64_t deadline_ticks) {
    for (;;) {
        // Takes and clears the wanted bits in one atomic step. With bits 0110 and mask 0011 it
        // returns 0010 and leaves 0100 for a later wait.
        uint32_t got = bits_.fetch_and(~mask, std::memory_order_acq_rel) & mask;
        if (got != 0) {
            return got;
        }
        struct timespec ts;
        struct timespec *tsp = nullptr;
        // kForever must skip the multiplication below, which it would overflow. A deadline already
        // past still gets the check of the bits above, so 0 works as a poll.
        if (deadline_ticks != kForever) {
            int64_t now = uptime_ns();
            int64_t deadline_ns = deadline_ticks * (1000000000 / kTicksPerSecond);
            if (deadline_ns <= now) {
                return 0;
            }
            ts = ns_to_timespec(deadline_ns - now);
            tsp = &ts;
        }
        struct pollfd pfd = {fd_, POLLIN, 0};
        int r = ppoll(&pfd, 1, tsp, nullptr);
        if (r > 0) {
            uint64_t v;
            // Resets the counter before the bits are read again, so a post after this point makes
            // the fd readable once more and is not missed.
            ssize_t n = read(fd_, &v, sizeof v);
            (void)n;
        } else if (r < 0 && errno != EINTR) {
            perror("ppoll");
            abort();
        }
        // Loop: re-check the bits, and the deadline on timeout.
    }
}

// ---- Periodic timer --------------------------------------------------------------------

PeriodicTimer::~PeriodicTimer() {
    if (have_thread_) {
        uint64_t one = 1;
        ssize_t r = write(quit_fd_, &one, sizeof one);
        (void)r;
        // The thread polls both descriptors, so it has to end before they are closed.
        pthread_join(pthread_t(thread_), nullptr);
    }
    if (tfd_ >= 0) {
        close(tfd_);
    }
    if (quit_fd_ >= 0) {
        close(quit_fd_);
    }
}

void PeriodicTimer::init(Expiry fn) {
    // A repeated init only swaps the function and keeps the existing thread and descriptors.
    fn_ = fn;
    if (have_thread_) {
        return;
    }
    tfd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    quit_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (tfd_ < 0 || quit_fd_ < 0) {
        perror("timerfd");
        abort();
    }
    pthread_t t;
    if (pthread_create(&t, nullptr, thread_main, this) != 0) {
        perror("pthread_create");
        abort();
    }
    pthread_setname_np(t, "tick");
    thread_ = (unsigned long)t;
    have_thread_ = true;
}

void *PeriodicTimer::thread_main(void *arg) {
    auto *self = static_cast<PeriodicTimer *>(arg);
    struct pollfd pfd[2] = {{self->tfd_, POLLIN, 0}, {self->quit_fd_, POLLIN, 0}};
    for (;;) {
        int r = poll(pfd, 2, -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (pfd[1].revents) {
            break;
        }
        if (pfd[0].revents) {
            uint64_t expirations = 0;
            // The read can find nothing if stop or start reset the timer after poll returned; the
            // thread then just polls again.
            if (read(self->tfd_, &expirations, sizeof expirations) != sizeof expirations) {
                continue;
            }
            // Missed periods are not replayed: the tick function reads the time itself.
            if (self->running_.load(std::memory_order_acquire) && self->fn_ != nullptr) {
                // Counts calls, not periods: a read that reports 5 expirations adds 1.
                self->count_.fetch_add(1, std::memory_order_relaxed);
                self->fn_();
            }
        }
    }
    return nullptr;
}

void PeriodicTimer::start(uint32_t first_us, uint32_t period_us) {
    struct itimerspec its;
    // An it_value of zero would disarm the timer, so a first delay of 0 becomes 1 us.
    its.it_value = ns_to_timespec(int64_t(first_us == 0 ? 1 : first_us) * 1000);
    its.it_interval = ns_to_timespec(int64_t(period_us) * 1000);
    // Set before arming, or a very early first expiry could be skipped by the thread.
    running_.store(true, std::memory_order_release);
    timerfd_settime(tfd_, 0, &its, nullptr);
}

void PeriodicTimer::stop() {
    struct itimerspec its = {};
    // Expiries not yet checked against the flag are skipped, but a call of fn_ already under way
    // may still be running when stop returns.
    running_.store(false, std::memory_order_release);
    if (tfd_ >= 0) {
        timerfd_settime(tfd_, 0, &its, nullptr);
    }
}

// ---- Main thread -----------------------------------------------------------------------

namespace {

std::atomic<int> g_main_priority{0};
StackBounds g_main_stack;

// Lives on the stack of run_on_main_thread, which joins the thread before returning.
struct MainThreadStart {
    int (*fn)(void *);
    void *arg;
    uintptr_t limit;
    int result;
};

void *main_thread_entry(void *p) {
    auto *start = static_cast<MainThreadStart *>(p);
    // The thread library keeps its own records at the top of the area: the usable stack
    // ends at this function's frame.
    g_main_stack.limit = start->limit;
    g_main_stack.top = uintptr_t(__builtin_frame_address(0));
    start->result = start->fn(start->arg);
    return nullptr;
}

} // namespace

int run_on_main_thread(int (*fn)(void *), void *arg, size_t stack_bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 10,000 becomes 12,288.
    stack_bytes = (stack_bytes + page - 1) & ~(page - 1);
    const size_t total = stack_bytes + page;
    void *area = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                      -1, 0);
    if (area == MAP_FAILED) {
        perror("mmap stack");
        abort();
    }
    // Guard page below the stack: an overflow faults instead of corrupting memory.
    mprotect(area, page, PROT_NONE);
    MainThreadStart start = {fn, arg, uintptr_t(area) + page, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, static_cast<char *>(area) + page, stack_bytes);
    pthread_t t;
    if (pthread_create(&t, &attr, main_thread_entry, &start) != 0) {
        perror("pthread_create main");
        abort();
    }
    pthread_setname_np(t, "main");
    pthread_attr_destroy(&attr);
    // Joining first makes the result visible here and ensures the stack is no longer in use when
    // it is unmapped.
    pthread_join(t, nullptr);
    munmap(area, total);
    return start.result;
}

StackBounds main_stack_bounds() {
    return g_main_stack;
}

void set_main_priority(int prio) {
    g_main_priority.store(prio);
}

int main_priority() {
    return g_main_priority.load();
}

// ---- Reboot ----------------------------------------------------------------------------

namespace {

constexpr int kMaxShutdownHooks = 16;
ShutdownHook g_hooks[kMaxShutdownHooks];
std::atomic<int> g_hook_count{0};
std::mutex g_hook_lock;
int g_argc = 0;
char **g_argv = nullptr;
constexpr const char *kRebootEnv = "BRINDLE_RESET_REASON";
// Read during static initialisation and then removed, so that child processes do not inherit the
// mark. The comparison comes first because unsetenv may invalidate v.
const bool g_started_by_reboot = [] {
    const char *v = getenv(kRebootEnv);
    bool r = v != nullptr && strcmp(v, "software") == 0;
    unsetenv(kRebootEnv);
    return r;
}();

} // namespace

void add_shutdown_hook(ShutdownHook hook) {
    std::lock_guard<std::mutex> guard(g_hook_lock);
    int n = g_hook_count.load();
    for (int i = 0; i < n; i++) {
        // Registering the same hook twice keeps its first place and runs it once.
        if (g_hooks[i] == hook) {
            return;
        }
    }
    if (n < kMaxShutdownHooks) {
        g_hooks[n] = hook;
        // Raised only after the slot is filled, as run_shutdown_hooks reads the count without the
        // lock.
        g_hook_count.store(n + 1);
    }
}

void run_shutdown_hooks() {
    // Taking the count and zeroing it in one step keeps a second call, even one from inside a
    // hook, from running the same hooks again.
    int n = g_hook_count.exchange(0);
    for (int i = 0; i < n; i++) {
        g_hooks[i]();
    }
}

void set_command_line(int argc, char **argv) {
    // Only the pointer is kept, so argv must stay valid until reboot, as the one passed to main
    // does.
    g_argc = argc;
    g_argv = argv;
}

bool started_by_reboot() {
    return g_started_by_reboot;
}

void reboot() {
    // Hooks go first, while the log is still open for their messages.
    run_shutdown_hooks();
    printk("reboot\n");
    close_log();
    // execv discards unwritten stdio buffers, so they are flushed before it.
    fflush(nullptr);
    if (g_argv != nullptr) {
        setenv(kRebootEnv, "software", 1);
        execv("/proc/self/exe", g_argv);
        perror("reboot: execv");
    }
    // Reached when no command line was set or execv failed. _exit skips static destructors and
    // atexit handlers.
    _exit(1);
}

} // namespace hostos
