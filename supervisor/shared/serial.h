// The console multiplexer: what the firmware writes to and reads from "the console".
// Output goes to every enabled channel (the USB serial console, which on the host is the
// terminal or pty, and later the web serial console and the display terminal).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/message.h"

struct vstr_t;

// Board and port early hooks (once, at start-up) and the console's initialisation when
// the workflows start.
void serial_early_init();
void serial_init();

uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
// A message through sys.stdout (captured while boot.py's output is recorded).
void serial_write_compressed(vl_rom_error_text_t msg);
// A byte from the first channel that has one, or -1 when none has.
int serial_read();
uint32_t serial_bytes_available();
bool serial_connected();
// Set and return the previous value.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// Direct mode (`brindle --run`): the interpreter's output goes to the process's stdout as
// written, without the console and without LF to CR LF.
void serial_set_direct_stdout(bool on);
// In direct mode the interpreter's input is the process's stdin, as it comes (input() and
// sys.stdin read it without the line editor and its echo, and end of input is seen).
bool serial_direct_stdin();
// The next byte of the process's stdin, or -1 at its end (direct mode only).
int serial_direct_read_byte();

// While set, console output through vl_hal_stdout_tx_strn is also appended to this
// buffer, at most SERIAL_BOOT_OUTPUT_MAX bytes in all (the last ones being the
// truncation note and a line feed). Null at all other times.
extern vstr_t *boot_output;
inline constexpr size_t SERIAL_BOOT_OUTPUT_MAX = 512;

// The interpreter's standard output: raw, and with every LF not already after a CR
// written as CR LF.
void vl_hal_stdout_tx_strn(const char *str, size_t len);
void vl_hal_stdout_tx_str(const char *str);
void vl_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// Blocking console input: waits (running background work, and raising a pending
// exception such as a keyboard interrupt or a reload) until a byte arrives.
int vl_hal_stdin_rx_chr();
// Poll flags answered from the console's input state.
uintptr_t vl_hal_stdio_poll(uintptr_t poll_flags);
