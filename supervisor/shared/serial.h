// The console multiplexer: what the firmware writes to and reads from "the console".
// Output goes to every enabled channel (the USB serial console, which on the host is the
// terminal or pty, and later the web serial console and the display terminal).
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
// A byte from the first channel that has one, or -1 when none has.
int serial_read();
uint32_t serial_bytes_available();
bool serial_connected();
bool serial_console_write_disable(bool disabled);

// Direct mode (`brindle --run`): the interpreter's output goes to the process's stdout as
// written, without the console and without LF to CR LF.
void serial_set_direct_stdout(bool on);

// The interpreter's standard output: raw, and with LF written as CR LF.
void vl_hal_stdout_tx_strn(const char *str, size_t len);
void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len);
