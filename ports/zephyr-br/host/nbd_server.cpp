// The host stand-in for the board's USB mass-storage function: an NBD server on a Unix
// socket in the run directory. A client connecting is the computer plugging the board
// in; every request goes through the same disk callbacks as on the board, and every
// write command ends with the sync that the board's mass-storage function issues.
//
//   nbdfuse DIR/mnt --socket-activation ... / nbd-client -unix DIR/usb.sock /dev/nbd0
//   nbdcopy 'nbd+unix:///?socket=DIR/usb.sock' drive.img
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "hostos/hostos.h"
#include "ports/zephyr-br/supervisor/usb_disk.h"

namespace {

constexpr uint64_t NBD_MAGIC = 0x4e42444d41474943ull;      // "NBDMAGIC"
constexpr uint64_t NBD_OPTS_MAGIC = 0x49484156454f5054ull; // "IHAVEOPT"
constexpr uint64_t NBD_REP_MAGIC = 0x0003e889045565a9ull;
constexpr uint32_t NBD_REQUEST_MAGIC = 0x25609513;
constexpr uint32_t NBD_SIMPLE_REPLY_MAGIC = 0x67446698;

constexpr uint16_t NBD_FLAG_FIXED_NEWSTYLE = 1;
constexpr uint16_t NBD_FLAG_NO_ZEROES = 2;
constexpr uint32_t NBD_FLAG_C_NO_ZEROES = 2;

constexpr uint32_t NBD_OPT_EXPORT_NAME = 1;
constexpr uint32_t NBD_OPT_ABORT = 2;
constexpr uint32_t NBD_OPT_LIST = 3;
constexpr uint32_t NBD_OPT_INFO = 6;
constexpr uint32_t NBD_OPT_GO = 7;

constexpr uint32_t NBD_REP_ACK = 1;
constexpr uint32_t NBD_REP_SERVER = 2;
constexpr uint32_t NBD_REP_INFO = 3;
constexpr uint32_t NBD_REP_ERR_UNSUP = 0x80000001;
constexpr uint32_t NBD_REP_ERR_INVALID = 0x80000003;
constexpr uint32_t NBD_REP_ERR_UNKNOWN = 0x80000006;
constexpr uint16_t NBD_INFO_EXPORT = 0;

constexpr uint16_t NBD_FLAG_HAS_FLAGS = 1;
constexpr uint16_t NBD_FLAG_READ_ONLY = 2;
constexpr uint16_t NBD_FLAG_SEND_FLUSH = 4;

constexpr uint16_t NBD_CMD_READ = 0;
constexpr uint16_t NBD_CMD_WRITE = 1;
constexpr uint16_t NBD_CMD_DISC = 2;
constexpr uint16_t NBD_CMD_FLUSH = 3;

constexpr uint32_t NBD_EPERM = 1;
constexpr uint32_t NBD_EIO = 5;
constexpr uint32_t NBD_EINVAL = 22;

constexpr uint32_t SECTOR = 512;
constexpr uint32_t MAX_REQUEST = 8u * 1024 * 1024;

char g_path[108];
int g_listen_fd = -1;
int g_quit_fd = -1;
pthread_t g_thread;
bool g_running = false;

uint64_t be64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | p[i];
    return v;
}
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
void put64(std::vector<uint8_t> &b, uint64_t v) {
    for (int i = 7; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 3; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Reads exactly n bytes; false on end of stream, error or shutdown.
bool read_all(int fd, void *buf, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        struct pollfd pfd[2] = {{fd, POLLIN, 0}, {g_quit_fd, POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (pfd[1].revents) return false;
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool write_all(int fd, const void *buf, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool send_option_reply(int fd, uint32_t option, uint32_t type, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> b;
    put64(b, NBD_REP_MAGIC);
    put32(b, option);
    put32(b, type);
    put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return write_all(fd, b.data(), b.size());
}

uint64_t export_size() {
    uint32_t sectors = 0;
    usb_disk_ioctl(USB_DISK_IOCTL_GET_SECTOR_COUNT, &sectors);
    return uint64_t(sectors) * SECTOR;
}

uint16_t transmission_flags(bool read_only) {
    return NBD_FLAG_HAS_FLAGS | NBD_FLAG_SEND_FLUSH | (read_only ? NBD_FLAG_READ_ONLY : 0);
}

// Reads [offset, offset + len) through the disk callbacks, whole sectors at a time.
uint32_t do_read(uint64_t offset, uint32_t len, std::vector<uint8_t> &out) {
    if (len == 0) {
        out.clear();
        return 0;
    }
    const uint64_t first = offset / SECTOR;
    const uint64_t last = (offset + len + SECTOR - 1) / SECTOR;
    std::vector<uint8_t> buf(size_t(last - first) * SECTOR);
    if (usb_disk_read(buf.data(), uint32_t(first), uint32_t(last - first)) != 0) {
        return NBD_EIO;
    }
    out.assign(buf.begin() + (offset - first * SECTOR), buf.begin() + (offset - first * SECTOR) + len);
    return 0;
}

uint32_t do_write(uint64_t offset, const std::vector<uint8_t> &data) {
    if (usb_disk_status() != USB_DISK_STATUS_OK) {
        return NBD_EPERM;
    }
    if (data.empty()) {
        return 0;
    }
    const uint64_t first = offset / SECTOR;
    const uint64_t last = (offset + data.size() + SECTOR - 1) / SECTOR;
    std::vector<uint8_t> buf(size_t(last - first) * SECTOR);
    const bool partial = offset % SECTOR != 0 || data.size() % SECTOR != 0;
    if (partial && usb_disk_read(buf.data(), uint32_t(first), uint32_t(last - first)) != 0) {
        return NBD_EIO;
    }
    memcpy(buf.data() + (offset - first * SECTOR), data.data(), data.size());
    const int r = usb_disk_write(buf.data(), uint32_t(first), uint32_t(last - first));
    // The board's mass-storage function syncs at the end of every write command.
    const int s = usb_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr);
    if (r == -30) {
        return NBD_EPERM;
    }
    return r == 0 && s == 0 ? 0 : NBD_EIO;
}

void serve_transmission(int fd, bool read_only) {
    const uint64_t size = export_size();
    for (;;) {
        uint8_t req[28];
        if (!read_all(fd, req, sizeof req) || be32(req) != NBD_REQUEST_MAGIC) {
            return;
        }
        const uint16_t type = be16(req + 6);
        const uint64_t handle = be64(req + 8);
        const uint64_t offset = be64(req + 16);
        const uint32_t length = be32(req + 24);
        std::vector<uint8_t> payload;
        if (type == NBD_CMD_WRITE) {
            if (length > MAX_REQUEST) {
                return; // cannot skip that much safely: end the connection
            }
            payload.resize(length);
            if (!read_all(fd, payload.data(), length)) {
                return;
            }
        }
        uint32_t error = 0;
        std::vector<uint8_t> data;
        switch (type) {
            case NBD_CMD_READ:
                if (length > MAX_REQUEST || offset > size || length > size - offset) {
                    error = NBD_EINVAL;
                } else {
                    error = do_read(offset, length, data);
                }
                break;
            case NBD_CMD_WRITE:
                if (read_only) {
                    error = NBD_EPERM;
                } else if (offset > size || length > size - offset) {
                    error = NBD_EINVAL;
                } else {
                    error = do_write(offset, payload);
                }
                break;
            case NBD_CMD_FLUSH:
                usb_disk_ioctl(USB_DISK_IOCTL_CTRL_SYNC, nullptr);
                break;
            case NBD_CMD_DISC:
                return;
            default:
                error = NBD_EINVAL;
                break;
        }
        std::vector<uint8_t> reply;
        put32(reply, NBD_SIMPLE_REPLY_MAGIC);
        put32(reply, error);
        put64(reply, handle);
        if (type == NBD_CMD_READ && error == 0) {
            reply.insert(reply.end(), data.begin(), data.end());
        }
        if (!write_all(fd, reply.data(), reply.size())) {
            return;
        }
    }
}

// The drive is exported as "BRINDLE"; the empty name (a client's default export) means
// the same drive.
bool known_export(const uint8_t *name, size_t len) {
    static const char kName[] = "BRINDLE";
    return len == 0 || (len == sizeof kName - 1 && memcmp(name, kName, len) == 0);
}

void serve(int fd) {
    // Plugging in: the mass-storage function asks for the unit's status.
    const bool read_only = usb_disk_status() != USB_DISK_STATUS_OK;
    hostos::printk("USB host connected (%s)\n", read_only ? "read-only" : "read-write");
    std::vector<uint8_t> hello;
    put64(hello, NBD_MAGIC);
    put64(hello, NBD_OPTS_MAGIC);
    put16(hello, NBD_FLAG_FIXED_NEWSTYLE | NBD_FLAG_NO_ZEROES);
    if (!write_all(fd, hello.data(), hello.size())) {
        return;
    }
    uint8_t cflags[4];
    if (!read_all(fd, cflags, 4)) {
        return;
    }
    const bool no_zeroes = (be32(cflags) & NBD_FLAG_C_NO_ZEROES) != 0;
    for (;;) {
        uint8_t head[16];
        if (!read_all(fd, head, sizeof head) || be64(head) != NBD_OPTS_MAGIC) {
            return;
        }
        const uint32_t option = be32(head + 8);
        const uint32_t len = be32(head + 12);
        if (len > 4096) {
            return;
        }
        std::vector<uint8_t> data(len);
        if (len > 0 && !read_all(fd, data.data(), len)) {
            return;
        }
        if (option == NBD_OPT_EXPORT_NAME) {
            if (!known_export(data.data(), len)) {
                return; // this option has no error reply: the server hangs up
            }
            std::vector<uint8_t> b;
            put64(b, export_size());
            put16(b, transmission_flags(read_only));
            if (!no_zeroes) {
                b.resize(b.size() + 124, 0);
            }
            if (!write_all(fd, b.data(), b.size())) {
                return;
            }
            serve_transmission(fd, read_only);
            return;
        }
        if (option == NBD_OPT_ABORT) {
            send_option_reply(fd, option, NBD_REP_ACK, {});
            return;
        }
        if (option == NBD_OPT_LIST) {
            std::vector<uint8_t> name;
            put32(name, 7);
            for (char c : {'B', 'R', 'I', 'N', 'D', 'L', 'E'}) {
                name.push_back(uint8_t(c));
            }
            if (!send_option_reply(fd, option, NBD_REP_SERVER, name) || !send_option_reply(fd, option, NBD_REP_ACK, {})) {
                return;
            }
            continue;
        }
        if (option == NBD_OPT_INFO || option == NBD_OPT_GO) {
            if (len < 6 || 4 + size_t(be32(data.data())) + 2 > len) {
                if (!send_option_reply(fd, option, NBD_REP_ERR_INVALID, {})) {
                    return;
                }
                continue;
            }
            if (!known_export(data.data() + 4, be32(data.data()))) {
                if (!send_option_reply(fd, option, NBD_REP_ERR_UNKNOWN, {})) {
                    return;
                }
                continue;
            }
            std::vector<uint8_t> info;
            put16(info, NBD_INFO_EXPORT);
            put64(info, export_size());
            put16(info, transmission_flags(read_only));
            if (!send_option_reply(fd, option, NBD_REP_INFO, info) || !send_option_reply(fd, option, NBD_REP_ACK, {})) {
                return;
            }
            if (option == NBD_OPT_GO) {
                serve_transmission(fd, read_only);
                return;
            }
            continue;
        }
        if (!send_option_reply(fd, option, NBD_REP_ERR_UNSUP, {})) {
            return;
        }
    }
}

void *server_main(void *) {
    for (;;) {
        struct pollfd pfd[2] = {{g_listen_fd, POLLIN, 0}, {g_quit_fd, POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pfd[1].revents) {
            break;
        }
        int fd = accept4(g_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        serve(fd);
        close(fd);
        hostos::printk("USB host disconnected\n");
    }
    return nullptr;
}

} // namespace

void nbd_serve_connection(int fd) {
    serve(fd);
}

void usb_set_socket_path(const char *path) {
    snprintf(g_path, sizeof g_path, "%s", path);
}

void nbd_server_start() {
    if (g_running || g_path[0] == '\0') {
        return;
    }
    usb_disk_init();
    g_listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (g_listen_fd < 0) {
        hostos::printk("USB: cannot make the drive socket: %s\n", strerror(errno));
        return;
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", g_path);
    unlink(g_path);
    // Made inaccessible first, then opened to the owner only (read and write are what a
    // Unix socket's connect needs).
    const mode_t old = umask(0077);
    int b = bind(g_listen_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (b == 0) {
        b = chmod(g_path, 0600);
    }
    if (b != 0 || listen(g_listen_fd, 1) != 0) {
        hostos::printk("USB: cannot listen on %s: %s\n", g_path, strerror(errno));
        close(g_listen_fd);
        g_listen_fd = -1;
        return;
    }
    g_quit_fd = eventfd(0, EFD_CLOEXEC);
    if (pthread_create(&g_thread, nullptr, server_main, nullptr) == 0) {
        pthread_setname_np(g_thread, "usb-msc");
        g_running = true;
    }
}

void nbd_server_stop() {
    if (!g_running) {
        return;
    }
    uint64_t one = 1;
    ssize_t w = write(g_quit_fd, &one, sizeof one);
    (void)w;
    pthread_join(g_thread, nullptr);
    close(g_listen_fd);
    close(g_quit_fd);
    unlink(g_path);
    g_running = false;
}
