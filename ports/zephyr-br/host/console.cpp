#include "ports/zephyr-br/host/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "hostos/hostos.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"

namespace host_console {
namespace {

Kind g_kind = Kind::None;
int g_in = -1;
int g_out = -1;
int g_quit_fd = -1;
int g_pty_slave = -1;
char g_pty_link[4096];
bool g_saved_valid = false;
struct termios g_saved;
pthread_t g_reader;
bool g_have_reader = false;
std::atomic<bool> g_connected{false};
// A pty is connected while a terminal program has it open, as a USB serial port is while
// the computer's terminal holds it (DTR). The opens and closes of the slave device are
// watched with inotify; the board's own descriptor was opened before the watch began.
// Without inotify the first received byte counts as the connection.
int g_watch_fd = -1;
int g_openers = 0;
std::atomic<EscapeHandler> g_escape{nullptr};

// Receive queue, filled by the reader thread. It holds many raw-paste windows (128
// bytes each). When it is full the reader waits for room instead of dropping bytes: the
// terminal's own buffer holds the rest and the sender is held back, so no received byte
// is ever lost.
constexpr size_t kRxSize = 4096;
std::mutex g_rx_lock;
std::condition_variable g_rx_room;
bool g_rx_stop = false;
uint8_t g_rx[kRxSize];
size_t g_rx_head = 0;
size_t g_rx_count = 0;

void rx_push(const uint8_t *data, size_t n) {
    size_t i = 0;
    while (i < n) {
        {
            std::unique_lock<std::mutex> guard(g_rx_lock);
            g_rx_room.wait(guard, [] { return g_rx_count < kRxSize || g_rx_stop; });
            if (g_rx_stop) {
                return;
            }
            const int intr = vl_interrupt_char.load();
            for (; i < n && g_rx_count < kRxSize; i++) {
                if (intr >= 0 && data[i] == uint8_t(intr)) {
                    // The interrupt character: what was queued before it is dropped,
                    // and the main thread gets a keyboard interrupt.
                    g_rx_count = 0;
                    vl_hal_interrupt_char_received();
                    continue;
                }
                g_rx[(g_rx_head + g_rx_count) % kRxSize] = data[i];
                g_rx_count++;
            }
        }
        port_wake_main_task();
    }
}

void set_raw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        return;
    }
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// Counts the terminal programs' opens and closes of the pty; the main thread is woken
// whenever the console becomes connected or disconnected.
void watch_events() {
    alignas(struct inotify_event) char buf[1024];
    ssize_t n = ::read(g_watch_fd, buf, sizeof buf);
    if (n <= 0) {
        return;
    }
    for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= n;) {
        const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + at);
        if (ev->mask & IN_OPEN) {
            g_openers++;
        }
        if ((ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && g_openers > 0) {
            g_openers--;
        }
        at += ssize_t(sizeof(struct inotify_event) + ev->len);
    }
    const bool now = g_openers > 0;
    if (g_connected.exchange(now) != now) {
        hostos::printk("console %s\n", now ? "connected" : "disconnected");
        port_wake_main_task();
    }
}

void *reader_main(void *) {
    bool escape = false;
    struct pollfd pfd[3] = {{g_in, POLLIN, 0}, {g_quit_fd, POLLIN, 0}, {g_watch_fd, POLLIN, 0}};
    const nfds_t nfds = g_watch_fd >= 0 ? 3 : 2;
    for (;;) {
        int r = poll(pfd, nfds, -1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 || pfd[1].revents) {
            break;
        }
        if (nfds == 3 && pfd[2].revents) {
            watch_events();
        }
        if (pfd[0].revents == 0) {
            continue;
        }
        uint8_t buf[256];
        ssize_t n = ::read(g_in, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            break; // end of input
        }
        if (g_watch_fd < 0) {
            g_connected.store(true);
        }
        uint8_t out[256];
        size_t m = 0;
        for (ssize_t i = 0; i < n; i++) {
            uint8_t c = buf[i];
            if (escape) {
                escape = false;
                EscapeHandler h = g_escape.load();
                if ((c == 'q' || c == 'Q') && h != nullptr) {
                    h(EscapeAction::Quit);
                    continue;
                }
                if ((c == 'r' || c == 'R') && h != nullptr) {
                    h(EscapeAction::Reset);
                    continue;
                }
                if (c != kEscapeByte) {
                    out[m++] = kEscapeByte;
                }
                out[m++] = c;
                continue;
            }
            if (c == kEscapeByte) {
                escape = true;
                continue;
            }
            out[m++] = c;
        }
        if (m > 0) {
            rx_push(out, m);
        }
    }
    return nullptr;
}

} // namespace

bool open(Kind kind, const char *pty_link) {
    g_kind = kind;
    g_rx_stop = false;
    g_rx_head = 0;
    g_rx_count = 0;
    if (kind == Kind::None) {
        return true;
    }
    if (kind == Kind::Stdio) {
        g_in = STDIN_FILENO;
        g_out = STDOUT_FILENO;
        if (isatty(g_in) && tcgetattr(g_in, &g_saved) == 0) {
            g_saved_valid = true;
            set_raw(g_in);
        }
        g_connected.store(true);
    } else {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            perror("brindle: cannot create a pseudo-terminal");
            return false;
        }
        const char *slave = ptsname(master);
        if (slave == nullptr || chmod(slave, 0600) != 0) {
            perror("brindle: pseudo-terminal");
            return false;
        }
        // The board keeps its end open for its whole life: a terminal program may come
        // and go without the console seeing a hang-up, and nothing needs polling.
        g_pty_slave = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (g_pty_slave >= 0) {
            set_raw(g_pty_slave);
        }
        // Watched before the link exists, so no terminal program's open is missed.
        g_openers = 0;
        g_connected.store(false);
        g_watch_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (g_watch_fd >= 0 && inotify_add_watch(g_watch_fd, slave, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            ::close(g_watch_fd);
            g_watch_fd = -1;
        }
        snprintf(g_pty_link, sizeof g_pty_link, "%s", pty_link);
        unlink(g_pty_link);
        if (symlink(slave, g_pty_link) != 0) {
            perror("brindle: cannot link the pseudo-terminal");
            return false;
        }
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        g_in = master;
        g_out = master;
    }
    g_quit_fd = eventfd(0, EFD_CLOEXEC);
    if (pthread_create(&g_reader, nullptr, reader_main, nullptr) == 0) {
        pthread_setname_np(g_reader, "console-rx");
        g_have_reader = true;
    }
    return true;
}

void restore_terminal_from_signal() {
    if (g_saved_valid) {
        tcsetattr(g_in, TCSANOW, &g_saved);
    }
}

void close() {
    if (g_have_reader) {
        {
            std::lock_guard<std::mutex> guard(g_rx_lock);
            g_rx_stop = true;
        }
        g_rx_room.notify_all();
        uint64_t one = 1;
        ssize_t w = ::write(g_quit_fd, &one, sizeof one);
        (void)w;
        pthread_join(g_reader, nullptr);
        g_have_reader = false;
    }
    if (g_saved_valid) {
        tcsetattr(g_in, TCSANOW, &g_saved);
        g_saved_valid = false;
    }
    if (g_kind == Kind::Pty) {
        unlink(g_pty_link);
        ::close(g_in);
        ::close(g_pty_slave);
        if (g_watch_fd >= 0) {
            ::close(g_watch_fd);
            g_watch_fd = -1;
        }
    }
    g_kind = Kind::None;
}

size_t bytes_available() {
    std::lock_guard<std::mutex> guard(g_rx_lock);
    return g_rx_count;
}

int read_byte() {
    std::lock_guard<std::mutex> guard(g_rx_lock);
    if (g_rx_count == 0) {
        return -1;
    }
    int c = g_rx[g_rx_head];
    g_rx_head = (g_rx_head + 1) % kRxSize;
    g_rx_count--;
    if (g_rx_count == kRxSize - 1) {
        g_rx_room.notify_one();
    }
    return c;
}

void write(const char *data, size_t len) {
    if (g_out < 0) {
        return;
    }
    while (len > 0) {
        ssize_t n = ::write(g_out, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // EAGAIN/EIO on a pty nobody reads: drop the output rather than block.
            return;
        }
        data += n;
        len -= size_t(n);
    }
}

bool connected() {
    return g_kind == Kind::Stdio || g_connected.load();
}

void set_escape_handler(EscapeHandler handler) {
    g_escape.store(handler);
}

} // namespace host_console
