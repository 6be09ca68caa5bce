// The USB data channel over a host pseudo-terminal.
//
// Receiving: the reader thread moves bytes from the pty into the 128-byte queue. When the
// queue is full it stops reading until Python takes bytes, so the pty's own buffer (and
// then the sender) waits: no received byte is dropped, as a USB device holding off the
// host with NAKs would do.
// Sending: the bytes go to the pty; when nobody has drained its buffer for a while (no
// terminal program attached) the rest is dropped rather than blocking the board.
#include "ports/zephyr-br/host/data_channel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "hostos/hostos.h"
#include "supervisor/port.h"

namespace host_data_channel {

namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
uint8_t g_queue[kQueueSize];
size_t g_head = 0;
size_t g_count = 0;

int g_master = -1;
int g_slave = -1;
int g_space_fd = -1; // eventfd: written when the queue gains space or on close
bool g_stop = false;
bool g_have_reader = false;
pthread_t g_reader;
char g_link[4096];

void make_raw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

void *reader_main(void *) {
    for (;;) {
        pthread_mutex_lock(&g_lock);
        const bool stop = g_stop;
        const size_t space = kQueueSize - g_count;
        pthread_mutex_unlock(&g_lock);
        if (stop) {
            break;
        }
        struct pollfd pfd[2] = {{space > 0 ? g_master : -1, POLLIN, 0}, {g_space_fd, POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (pfd[1].revents & POLLIN) {
            uint64_t v;
            ssize_t r = ::read(g_space_fd, &v, sizeof v);
            (void)r;
        }
        if (space == 0 || !(pfd[0].revents & (POLLIN | POLLHUP))) {
            continue;
        }
        uint8_t buf[kQueueSize];
        const ssize_t n = ::read(g_master, buf, space);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            // EIO: no process has the terminal open; wait a little before asking again.
            usleep(20000);
            continue;
        }
        pthread_mutex_lock(&g_lock);
        for (ssize_t i = 0; i < n; i++) {
            g_queue[(g_head + g_count) % kQueueSize] = buf[i];
            g_count++;
        }
        pthread_mutex_unlock(&g_lock);
        port_wake_main_task();
    }
    return nullptr;
}

void signal_space() {
    if (g_space_fd >= 0) {
        uint64_t one = 1;
        ssize_t w = ::write(g_space_fd, &one, sizeof one);
        (void)w;
    }
}

} // namespace

bool open(const char *link) {
    if (g_master >= 0) {
        return true;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        hostos::printk("USB data channel: cannot create a pseudo-terminal: %s\n", strerror(errno));
        if (master >= 0) {
            ::close(master);
        }
        return false;
    }
    const char *slave = ptsname(master);
    if (slave == nullptr || chmod(slave, 0600) != 0) {
        hostos::printk("USB data channel: pseudo-terminal: %s\n", strerror(errno));
        ::close(master);
        return false;
    }
    // The board keeps the other end open so that a terminal program may come and go.
    g_slave = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (g_slave >= 0) {
        make_raw(g_slave);
    }
    snprintf(g_link, sizeof g_link, "%s", link);
    unlink(g_link);
    if (symlink(slave, g_link) != 0) {
        hostos::printk("USB data channel: cannot link %s: %s\n", g_link, strerror(errno));
        g_link[0] = '\0';
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    g_master = master;
    g_head = 0;
    g_count = 0;
    g_stop = false;
    g_space_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_have_reader = pthread_create(&g_reader, nullptr, reader_main, nullptr) == 0;
    if (g_have_reader) {
        pthread_setname_np(g_reader, "usb-data-rx");
    }
    return true;
}

void close() {
    if (g_master < 0) {
        return;
    }
    pthread_mutex_lock(&g_lock);
    g_stop = true;
    pthread_mutex_unlock(&g_lock);
    signal_space();
    if (g_have_reader) {
        pthread_join(g_reader, nullptr);
        g_have_reader = false;
    }
    ::close(g_master);
    g_master = -1;
    if (g_slave >= 0) {
        ::close(g_slave);
        g_slave = -1;
    }
    ::close(g_space_fd);
    g_space_fd = -1;
    if (g_link[0] != '\0') {
        unlink(g_link);
        g_link[0] = '\0';
    }
}

bool is_open() {
    return g_master >= 0;
}

size_t bytes_available() {
    pthread_mutex_lock(&g_lock);
    const size_t n = g_count;
    pthread_mutex_unlock(&g_lock);
    return n;
}

int read_byte() {
    pthread_mutex_lock(&g_lock);
    int c = -1;
    const bool was_full = g_count == kQueueSize;
    if (g_count > 0) {
        c = g_queue[g_head];
        g_head = (g_head + 1) % kQueueSize;
        g_count--;
    }
    pthread_mutex_unlock(&g_lock);
    if (was_full) {
        signal_space();
    }
    return c;
}

void reset_input() {
    pthread_mutex_lock(&g_lock);
    g_head = 0;
    g_count = 0;
    pthread_mutex_unlock(&g_lock);
    signal_space();
}

void write(const uint8_t *data, size_t len) {
    if (g_master < 0) {
        return;
    }
    while (len > 0) {
        const ssize_t n = ::write(g_master, data, len);
        if (n > 0) {
            data += n;
            len -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // Give a terminal program a moment to drain the buffer; then drop the rest.
            struct pollfd pfd = {g_master, POLLOUT, 0};
            if (poll(&pfd, 1, 200) > 0) {
                continue;
            }
        }
        return;
    }
}

} // namespace host_data_channel
