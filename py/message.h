// User-visible message texts. Every message of the firmware is written once, at its use,
// as VL_ERROR_TEXT("text"); the result is a reference to a constant compressed record that
// the printing functions (%S), the raise helpers and the console expand on demand into a
// buffer sized by decompress_length().
//
// How it works: at build time tools/makemessages.py scans the firmware's sources (every
// .cpp/.h/.c under the firmware directories, see cmake/sources/messages.cmake) for
// VL_ERROR_TEXT uses, builds one word table and one canonical Huffman code for all of
// them, and writes genhdr/compressed_messages.generated.h: one record per distinct text
// and the texts in byte order. VL_ERROR_TEXT looks its literal up in that table at compile
// time (consteval), so the expression is the address of the record, a constant expression
// usable in constexpr tables, and the plain text is never part of the firmware image.
//
// Rules for a message:
//  - the argument is a string literal, or adjacent literals (no macros, no variables);
//  - at most 255 bytes of UTF-8 whose characters are U+0002-U+007F or U+00D4-U+00FF;
//  - it lives in a file the generator scans (the firmware's source directories). A text
//    that is not in the generated table fails to compile with a call to
//    `VL_ERROR_TEXT_is_not_in_the_generated_message_table`; the generator itself fails
//    the build with "file:line: error: ..." for a text it cannot store.
// Changing any message regenerates the table, and every file that includes this header
// recompiles; edits that leave the set of texts unchanged regenerate nothing.
//
// Record format: `data` is the expanded length in bytes (without the NUL); `tail` is a
// bit stream read from the first byte on, most significant bit first, of Huffman-coded
// symbols: 1 = an interned string (the next 11 bits hold its id - 1), 128-211 = a word of
// the word table (whose bytes are symbols again), any other value = that code point as
// UTF-8. The code's lengths (2-13 bits), its symbols and the word table are shared by all
// messages (genhdr/compressed_messages_tables.generated.h, used by py/message.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct compressed_string {
    uint8_t data;
    uint8_t tail[];
};
typedef const compressed_string *vl_rom_error_text_t;

#include "genhdr/compressed_messages.generated.h"

namespace vl_message_detail {

// Not constexpr: reaching it during the compile-time lookup makes the use an error that
// names this function and the text.
void VL_ERROR_TEXT_is_not_in_the_generated_message_table();

consteval vl_rom_error_text_t find(std::string_view text) {
    size_t lo = 0;
    size_t hi = message_count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (message_texts[mid] < text) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == message_count || message_texts[lo] != text) {
        VL_ERROR_TEXT_is_not_in_the_generated_message_table();
    }
    return message_records[lo];
}

template <size_t N>
consteval vl_rom_error_text_t pick(const char (&text)[N]) {
    return find(std::string_view(text, N - 1));
}

} // namespace vl_message_detail

#define VL_ERROR_TEXT(s) (::vl_message_detail::pick(s))

// Buffer size, NUL included, that decompress() needs for msg.
inline size_t decompress_length(vl_rom_error_text_t msg) {
    return size_t(msg->data) + 1;
}
// Expands msg into buf (decompress_length(msg) bytes) and NUL-terminates it. Uses no heap
// and cannot fail; a damaged record expands to a shorter text, never past the buffer.
char *decompress(vl_rom_error_text_t msg, char *buf);

// Prints msg on the console through sys.stdout ("%S"), so that it is captured with the
// rest of boot.py's output.
void serial_write_compressed(vl_rom_error_text_t msg);

// The decoding tables of one set of messages: the firmware's (used by decompress) or a
// test corpus's.
struct vl_message_tables_t {
    const uint8_t *lengths;   // 13 entries: entry k counts the codes of k + 1 bits
    const uint8_t *values;    // the symbols in canonical order
    size_t n_values;
    const uint8_t *wlencount; // 10 entries: entry j counts the words of j + 2 bytes
    const uint8_t *words;     // the words back to back, shortest first
    size_t max_word_depth;    // how deep words nest at most
    // The text of interned string `id` (1-2048) and its length, or null when it cannot
    // be had; a null function when the records refer to no interned strings.
    const char *(*interned_text)(size_t id, size_t *len);
};

extern const vl_message_tables_t vl_message_tables;

// decompress() with the given tables.
char *vl_message_expand(const vl_message_tables_t *tables, vl_rom_error_text_t msg, char *buf);
