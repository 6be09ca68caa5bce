// User-visible message texts. Every message of the firmware is written once, at its use,
// as VL_ERROR_TEXT("text"); the result is a reference to a constant message record that
// the printing functions (%S), the raise helpers and the console expand on demand into a
// buffer sized by decompress_length().
#pragma once

#include <cstddef>
#include <cstdint>

// A message record: `data` is the expanded length in bytes (without the NUL), `tail` the
// encoded text.
struct compressed_string {
    uint8_t data;
    uint8_t tail[];
};
typedef const compressed_string *vl_rom_error_text_t;

namespace vl_message_detail {
// The record of one message in its stored form.
template <size_t N>
struct stored_message {
    uint8_t data;
    char tail[N];
};
template <size_t N>
constexpr stored_message<N> make(const char (&s)[N]) {
    static_assert(N - 1 <= 255, "a message expands to at most 255 bytes");
    stored_message<N> m{uint8_t(N - 1), {}};
    for (size_t i = 0; i < N; i++) {
        m.tail[i] = s[i];
    }
    return m;
}
} // namespace vl_message_detail

#define VL_ERROR_TEXT(s)                                                                       \
    ([]() -> vl_rom_error_text_t {                                                             \
        static constexpr auto vl_msg_record_ = ::vl_message_detail::make(s);                   \
        return reinterpret_cast<vl_rom_error_text_t>(&vl_msg_record_);                         \
    }())

// Buffer size, NUL included, that decompress() needs for msg.
inline size_t decompress_length(vl_rom_error_text_t msg) {
    return size_t(msg->data) + 1;
}
// Expands msg into buf (decompress_length(msg) bytes) and NUL-terminates it.
char *decompress(vl_rom_error_text_t msg, char *buf);
