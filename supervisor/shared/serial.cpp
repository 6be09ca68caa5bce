#include "supervisor/shared/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "ports/zephyr-br/host/console.h"
#include "ports/zephyr-br/supervisor/usb.h"
#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"
#include "supervisor/port.h"

vstr_t *boot_output = nullptr;

namespace {
bool _serial_console_write_disabled = false;
bool _serial_display_write_disabled = false;
bool _serial_console_early_inited = false;
// The console channel carries output once the workflows have started it (after boot.py,
// whose output only reaches /boot_out.txt). Without a start-up (tests), it is on.
bool _serial_console_started = true;
bool _serial_direct_stdout = false;
// The cooked output's last byte was a CR (so a following LF stays as it is).
bool _cooked_last_cr = false;

constexpr char kTruncated[] = "[truncated due to length]";
constexpr size_t kCaptureLimit = SERIAL_BOOT_OUTPUT_MAX - (sizeof(kTruncated) - 1) - 1; // 486

void capture_boot_output(const char *str, size_t len) {
    vstr_t *out = boot_output;
    if (out == nullptr) {
        return;
    }
    const size_t have = vstr_len(out);
    if (have + len <= kCaptureLimit) {
        vstr_add_strn(out, str, len);
        return;
    }
    // The rest does not fit: what fits, the note and a line feed, then capturing stops.
    if (have < kCaptureLimit) {
        vstr_add_strn(out, str, kCaptureLimit - have);
    }
    vstr_add_strn(out, kTruncated, sizeof(kTruncated) - 1);
    vstr_add_byte(out, '\n');
    boot_output = nullptr;
}
} // namespace

void serial_early_init() {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
    _serial_console_started = false;
}

void serial_init() {
    _serial_console_started = true;
}

void serial_set_direct_stdout(bool on) {
    _serial_direct_stdout = on;
}

bool serial_direct_stdin() {
    return _serial_direct_stdout;
}

int serial_direct_read_byte() {
    fflush(stdout); // a prompt written before the read is seen first
    for (;;) {
        unsigned char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

bool serial_console_write_disable(bool disabled) {
    const bool old = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return old;
}

bool serial_display_write_disable(bool disabled) {
    const bool old = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return old;
}

namespace {
// The USB console channel: always there until the USB device starts; after that only
// when boot.py left it enabled (usb_cdc.enable(console=False) detaches the terminal).
bool console_channel_present() {
    return !usb_started() || usb_cdc_serial_get_console() != nullptr;
}
} // namespace

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    // The display terminal joins here with the display drivers.
    if (!_serial_console_write_disabled && _serial_console_started && console_channel_present()) {
        host_console::write(text, length);
    }
    return length;
}

void serial_write(const char *text) {
    serial_write_substring(text, uint32_t(strlen(text)));
}

int serial_read() {
    return console_channel_present() ? host_console::read_byte() : -1;
}

uint32_t serial_bytes_available() {
    return console_channel_present() ? uint32_t(host_console::bytes_available()) : 0;
}

bool serial_connected() {
    return console_channel_present() && host_console::connected();
}

void vl_hal_stdout_tx_strn(const char *str, size_t len) {
    if (_serial_direct_stdout) {
        fwrite(str, 1, len, stdout);
        return;
    }
    capture_boot_output(str, len);
    serial_write_substring(str, uint32_t(len));
}

void vl_hal_stdout_tx_str(const char *str) {
    vl_hal_stdout_tx_strn(str, strlen(str));
}

void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    if (_serial_direct_stdout) {
        fwrite(str, 1, len, stdout);
        return;
    }
    // Runs of text without a bare LF go out whole; a bare LF becomes CR LF.
    size_t start = 0;
    bool last_cr = _cooked_last_cr;
    for (size_t i = 0; i < len; i++) {
        const char c = str[i];
        if (c == '\n' && !last_cr) {
            if (i > start) {
                vl_hal_stdout_tx_strn(str + start, i - start);
            }
            vl_hal_stdout_tx_strn("\r", 1);
            start = i; // the LF goes with the next run
        }
        last_cr = c == '\r';
    }
    if (len > start) {
        vl_hal_stdout_tx_strn(str + start, len - start);
    }
    if (len > 0) {
        _cooked_last_cr = last_cr;
    }
}

int vl_hal_stdin_rx_chr() {
    for (;;) {
        // Background work, and a pending keyboard interrupt or reload is raised here.
        vl_handle_pending(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        if (serial_bytes_available() > 0) {
            const int c = serial_read();
            if (c >= 0) {
                return c;
            }
        }
        // Woken by a received byte, a queued callback or a pending exception.
        port_idle_until_interrupt();
    }
}

uintptr_t vl_hal_stdio_poll(uintptr_t poll_flags) {
    constexpr uintptr_t kPollIn = 0x0001;
    uintptr_t ret = 0;
    if ((poll_flags & kPollIn) && serial_bytes_available() > 0) {
        ret |= kPollIn;
    }
    return ret;
}
