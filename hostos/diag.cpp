// The kernel print function and the processor's hardware information.
#include "hostos/hostos.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace hostos {
namespace {

// Prints kernel messages to a log file or stderr, and keeps the processor's id for the rest of the
// program. This mutex guards g_log, so a thread that prints cannot have the stream closed under
// it. It is not recursive, so code holding it must not call printk. The id has no lock:
// init_device_id has to finish before other threads call hwinfo_get_device_id.
std::mutex g_log_lock;
FILE *g_log = nullptr;

uint8_t g_device_id[kDeviceIdLength];
bool g_have_device_id = false;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs exactly 16 hex digits, ended by a newline or the end of the string. Stepping by two cannot
// jump past the terminator, since an odd last digit pairs with it and fails. On failure `out` may
// be partly overwritten.
bool parse_hex_id(const char *text, uint8_t *out) {
    size_t n = 0;
    for (const char *p = text; *p != '\0' && *p != '\n'; p += 2) {
        int hi = hex_value(p[0]);
        int lo = hi < 0 ? -1 : hex_value(p[1]);
        if (hi < 0 || lo < 0 || n == kDeviceIdLength) {
            return false;
        }
        out[n++] = uint8_t(hi << 4 | lo);
    }
    return n == kDeviceIdLength;
}

} // namespace

void open_log(const char *path) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    if (g_log != nullptr) {
        fclose(g_log);
    }
    g_log = fopen(path, "ae");
    if (g_log != nullptr) {
        // Line buffering hands each finished line to the kernel at once, so it survives an abrupt
        // end of the process.
        setvbuf(g_log, nullptr, _IOLBF, 0);
    }
}

void close_log() {
    std::lock_guard<std::mutex> guard(g_log_lock);
    if (g_log != nullptr) {
        fclose(g_log);
        g_log = nullptr;
    }
}

void vprintk(const char *fmt, va_list ap) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    FILE *out = g_log != nullptr ? g_log : stderr;
    vfprintf(out, fmt, ap);
}

void printk(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintk(fmt, ap);
    va_end(ap);
}

bool init_device_id(const char *path, const char *override_hex) {
    // An override is never written to the file, and a bad one fails here without trying the file.
    if (override_hex != nullptr) {
        g_have_device_id = parse_hex_id(override_hex, g_device_id);
        return g_have_device_id;
    }
    if (path != nullptr) {
        FILE *f = fopen(path, "re");
        if (f != nullptr) {
            char line[64] = {};
            bool ok = fgets(line, sizeof line, f) != nullptr && parse_hex_id(line, g_device_id);
            fclose(f);
            if (ok) {
                g_have_device_id = true;
                return true;
            }
            printk("device id in %s is not %zu hex bytes; making a new one\n", path, kDeviceIdLength);
        }
    }
    if (getrandom(g_device_id, sizeof g_device_id, 0) != ssize_t(sizeof g_device_id)) {
        // No entropy source: derive something stable enough from the time and pid.
        uint64_t seed = uint64_t(time(nullptr)) ^ (uint64_t(getpid()) << 32);
        memcpy(g_device_id, &seed, sizeof g_device_id);
    }
    g_have_device_id = true;
    if (path != nullptr) {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // 16 digits, a newline and one spare byte. The last snprintf puts its terminator at
            // index 16, where the newline then replaces it.
            char text[2 * kDeviceIdLength + 2];
            for (size_t i = 0; i < kDeviceIdLength; i++) {
                snprintf(text + 2 * i, 3, "%02X", g_device_id[i]);
            }
            text[2 * kDeviceIdLength] = '\n';
            ssize_t w = write(fd, text, 2 * kDeviceIdLength + 1);
            (void)w;
            close(fd);
        }
    }
    return true;
}

int hwinfo_get_device_id(uint8_t *buf, size_t len) {
    if (!g_have_device_id) {
        // The board's number as a literal; the ENOSYS macro here would give the Linux value.
        return -88; // ENOSYS
    }
    // A len of 4 copies the first 4 bytes and returns 4; a len of 16 copies 8 and leaves the rest
    // of buf untouched.
    size_t n = len < kDeviceIdLength ? len : kDeviceIdLength;
    memcpy(buf, g_device_id, n);
    return int(n);
}

} // namespace hostos
