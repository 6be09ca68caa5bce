// The host end of the USB data channel: a pseudo-terminal linked in the run directory
// (DIR/data). A reader thread stands in for the receive interrupt and fills the channel's
// 128-byte receive queue.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host_data_channel {

inline constexpr size_t kQueueSize = 128;

// Creates the pseudo-terminal and links it at `link`; false with a log line when it cannot.
bool open(const char *link);
// Stops the reader and removes the link. Safe to call when not open.
void close();
bool is_open();

size_t bytes_available();
int read_byte();
void reset_input();
void write(const uint8_t *data, size_t len);

} // namespace host_data_channel
