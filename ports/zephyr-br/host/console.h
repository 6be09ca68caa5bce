// The host end of the board's serial console: the terminal `brindle` was started in (in
// raw mode, restored on every exit path) or a pseudo-terminal that a terminal program
// opens. A reader thread stands in for the receive interrupt: it queues bytes and wakes
// the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_console {

enum class Kind { Stdio, Pty, None };

// Opens the console. For Kind::Pty the slave side is linked at `pty_link`.
// Returns false with a message on stderr when it cannot be opened.
bool open(Kind kind, const char *pty_link);
// Restores the terminal and stops the reader. Safe to call more than once, and from a
// signal handler (it only restores the terminal there).
void close();
void restore_terminal_from_signal();

// Receive side (main thread).
size_t bytes_available();
// Next byte, or -1 when none is waiting.
int read_byte();

// Transmit side: writes everything; on a pty whose buffer is full (nobody reading) the
// rest is dropped instead of blocking.
void write(const char *data, size_t len);
// True for stdio; for a pty, while a terminal program has it open.
bool connected();

// The escape key: Ctrl-] followed by one of these letters.
inline constexpr uint8_t kEscapeByte = 0x1d;
enum class EscapeAction { Quit, Reset };
using EscapeHandler = void (*)(EscapeAction);
void set_escape_handler(EscapeHandler handler);

} // namespace host_console
