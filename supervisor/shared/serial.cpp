#include "supervisor/shared/serial.h"

#include <cstdio>
#include <cstring>

#include "ports/zephyr-br/host/console.h"

namespace {
bool _serial_console_write_disabled = false;
bool _serial_direct_stdout = false;
}

void serial_set_direct_stdout(bool on) {
    _serial_direct_stdout = on;
}

bool serial_console_write_disable(bool disabled) {
    const bool old = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return old;
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    if (!_serial_console_write_disabled) {
        host_console::write(text, length);
    }
    return length;
}

void serial_write(const char *text) {
    serial_write_substring(text, uint32_t(strlen(text)));
}

int serial_read() {
    return host_console::read_byte();
}

uint32_t serial_bytes_available() {
    return uint32_t(host_console::bytes_available());
}

bool serial_connected() {
    return host_console::connected();
}

void vl_hal_stdout_tx_strn(const char *str, size_t len) {
    if (_serial_direct_stdout) {
        fwrite(str, 1, len, stdout);
        return;
    }
    serial_write_substring(str, uint32_t(len));
}

void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    if (_serial_direct_stdout) {
        fwrite(str, 1, len, stdout);
        return;
    }
    // Runs of text without LF go out whole; each LF becomes CR LF.
    while (len > 0) {
        const char *nl = static_cast<const char *>(memchr(str, '\n', len));
        const size_t run = nl == nullptr ? len : size_t(nl - str);
        if (run > 0) {
            vl_hal_stdout_tx_strn(str, run);
        }
        if (nl == nullptr) {
            break;
        }
        vl_hal_stdout_tx_strn("\r\n", 2);
        str = nl + 1;
        len -= run + 1;
    }
}
