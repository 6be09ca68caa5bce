// The line editor. Output goes raw to the console (the terminal needs no LF conversion
// here: the editor writes CR LF itself).
#include "shared/readline/readline.h"

#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/print.h"
#include "py/vlstate.h"
#include "shared/runtime/repl.h"
#include "supervisor/shared/serial.h"

namespace {

enum : uint8_t {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

enum : uint8_t {
    AUTO_INDENT_ENABLED = 0x01,
    AUTO_INDENT_JUST_ADDED = 0x02,
};

struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    int utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
};

readline_t rl;

void tx_strn(const char *s, size_t n) {
    if (n > 0) {
        vl_hal_stdout_tx_strn(s, n);
    }
}

void tx_str(const char *s) {
    tx_strn(s, strlen(s));
}

bool is_cont(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Characters (not bytes) in line[from, to).
size_t chars_between(size_t from, size_t to) {
    size_t n = 0;
    const char *buf = rl.line->buf;
    for (size_t i = from; i < to; i++) {
        if (!is_cont(uint8_t(buf[i]))) {
            n++;
        }
    }
    return n;
}

void move_cursor_back(size_t chars) {
    if (chars == 0) {
        return;
    }
    if (chars <= 4) {
        tx_strn("\b\b\b\b", chars);
    } else {
        char buf[24];
        int n = snprintf(buf, sizeof buf, "\x1b[%uD", unsigned(chars));
        tx_strn(buf, size_t(n));
    }
}

void erase_line_from_cursor() {
    tx_str("\x1b[K");
}

// Start of the character that ends just before byte position pos.
size_t char_start_before(size_t pos) {
    size_t p = pos;
    while (p > rl.orig_line_len) {
        p--;
        if (!is_cont(uint8_t(rl.line->buf[p]))) {
            break;
        }
    }
    return p;
}

// End of the character that starts at byte position pos.
size_t char_end_at(size_t pos) {
    size_t p = pos + 1;
    while (p < rl.line->len && is_cont(uint8_t(rl.line->buf[p]))) {
        p++;
    }
    return p;
}

// Brings the display up to date after an edit. The terminal's cursor is at old_cursor;
// everything before change_pos is unchanged on screen; old_chars is the line's length in
// characters before the edit.
void redraw_from(size_t change_pos, size_t old_cursor, size_t old_chars) {
    if (change_pos < old_cursor) {
        move_cursor_back(chars_between(change_pos, old_cursor));
    }
    const size_t new_chars = chars_between(rl.orig_line_len, rl.line->len);
    if (new_chars < old_chars) {
        erase_line_from_cursor();
    }
    tx_strn(rl.line->buf + change_pos, rl.line->len - change_pos);
    move_cursor_back(chars_between(rl.cursor_pos, rl.line->len));
}

// Moves the cursor without changing the text.
void move_to(size_t pos) {
    if (pos < rl.cursor_pos) {
        move_cursor_back(chars_between(pos, rl.cursor_pos));
    } else if (pos > rl.cursor_pos) {
        // Draw over the characters to move forwards.
        tx_strn(rl.line->buf + rl.cursor_pos, pos - rl.cursor_pos);
    }
    rl.cursor_pos = pos;
}

size_t line_chars() {
    return chars_between(rl.orig_line_len, rl.line->len);
}

void replace_line(const char *text) {
    const size_t old_cursor = rl.cursor_pos;
    const size_t old_chars = line_chars();
    vstr_cut_tail_bytes(rl.line, rl.line->len - rl.orig_line_len);
    if (text != nullptr) {
        vstr_add_str(rl.line, text);
    }
    rl.cursor_pos = rl.line->len;
    redraw_from(rl.orig_line_len, old_cursor, old_chars);
}

void insert_bytes(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, uint8_t(s[i]));
    }
}

void delete_range(size_t from, size_t to) {
    const size_t old_cursor = rl.cursor_pos;
    const size_t old_chars = line_chars();
    vstr_cut_out_bytes(rl.line, from, to - from);
    rl.cursor_pos = from;
    redraw_from(from, old_cursor, old_chars);
}

void readline_auto_indent() {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    // The last complete line is [start, line->len - 1).
    size_t start = line->len - 1;
    while (start > 0 && line->buf[start - 1] != '\n') {
        start--;
    }
    size_t first_non_space = start;
    while (first_non_space < line->len - 1 && line->buf[first_non_space] == ' ') {
        first_non_space++;
    }
    if (start > 0 && first_non_space == line->len - 1) {
        // The last line is blank (and not the first): when the one before it is blank
        // too, the block ends without an indent.
        size_t prev_start = start - 1;
        while (prev_start > 0 && line->buf[prev_start - 1] != '\n') {
            prev_start--;
        }
        bool prev_blank = true;
        for (size_t k = prev_start; k < start - 1; k++) {
            if (line->buf[k] != ' ') {
                prev_blank = false;
                break;
            }
        }
        if (prev_blank) {
            return;
        }
    }
    size_t levels = (first_non_space - start) / 4;
    if (line->buf[line->len - 2] == ':') {
        levels++;
    }
    while (levels-- > 0) {
        vstr_add_strn(line, "    ", 4);
        tx_strn("    ", 4);
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
    rl.cursor_pos = line->len;
}

void history_step(int to) {
    rl.hist_cur = to;
    replace_line(to >= 0 ? VL_STATE_VM(readline_hist)[to] : nullptr);
}

void home() {
    move_to(rl.orig_line_len);
}

void end() {
    move_to(rl.line->len);
}

void tab() {
    const size_t pos = rl.cursor_pos;
    if (pos == rl.orig_line_len || unichar_isspace(uint8_t(rl.line->buf[pos - 1]))) {
        const size_t old_chars = line_chars();
        insert_bytes("    ", 4);
        rl.cursor_pos = pos + 4;
        redraw_from(pos, pos, old_chars);
        return;
    }
    const char *compl_str = nullptr;
    // Completion may allocate (attribute lookups run getters) but never resizes the line,
    // and the collector does not move blocks: the pointer into the line stays valid.
    size_t compl_len = vl_repl_autocomplete(rl.line->buf + rl.orig_line_len, pos - rl.orig_line_len,
                                            &vl_sys_stdout_print, &compl_str);
    if (compl_len == 0) {
        return;
    }
    if (compl_len == size_t(-1)) {
        // The candidates were listed: show the prompt and the line again.
        tx_str(rl.prompt);
        tx_strn(rl.line->buf + rl.orig_line_len, pos - rl.orig_line_len);
        tx_strn(rl.line->buf + pos, rl.line->len - pos);
        move_cursor_back(chars_between(pos, rl.line->len));
        return;
    }
    const size_t old_chars = line_chars();
    insert_bytes(compl_str, compl_len);
    rl.cursor_pos = pos + compl_len;
    redraw_from(pos, pos, old_chars);
}

void backspace() {
    const size_t pos = rl.cursor_pos;
    if (pos <= rl.orig_line_len) {
        return;
    }
    // Four spaces before the cursor go as one indent level.
    if (pos - rl.orig_line_len >= 4 && memcmp(rl.line->buf + pos - 4, "    ", 4) == 0) {
        delete_range(pos - 4, pos);
        return;
    }
    delete_range(char_start_before(pos), pos);
}

void delete_at_cursor() {
    if (rl.cursor_pos < rl.line->len) {
        const size_t old_cursor = rl.cursor_pos;
        const size_t old_chars = line_chars();
        vstr_cut_out_bytes(rl.line, old_cursor, char_end_at(old_cursor) - old_cursor);
        redraw_from(old_cursor, old_cursor, old_chars);
    }
}

int process_escape(int c) {
    if (rl.escape_seq == ESEQ_ESC) {
        rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
        return -1;
    }
    if (rl.escape_seq == ESEQ_ESC_BRACKET) {
        if (c >= '0' && c <= '9') {
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
            rl.escape_seq_buf[0] = char(c);
            return -1;
        }
        rl.escape_seq = ESEQ_NONE;
        switch (c) {
            case 'A': // up: an older entry
                if (rl.hist_cur + 1 < VL_READLINE_HIST_SIZE && VL_STATE_VM(readline_hist)[rl.hist_cur + 1] != nullptr) {
                    history_step(rl.hist_cur + 1);
                }
                break;
            case 'B': // down: a newer entry, or the empty line after the newest
                if (rl.hist_cur >= 0) {
                    history_step(rl.hist_cur - 1);
                }
                break;
            case 'C':
                if (rl.cursor_pos < rl.line->len) {
                    move_to(char_end_at(rl.cursor_pos));
                }
                break;
            case 'D':
                if (rl.cursor_pos > rl.orig_line_len) {
                    move_to(char_start_before(rl.cursor_pos));
                }
                break;
            case 'H':
                home();
                break;
            case 'F':
                end();
                break;
            default:
                break;
        }
        return -1;
    }
    if (rl.escape_seq == ESEQ_ESC_BRACKET_DIGIT) {
        rl.escape_seq = ESEQ_NONE;
        if (c == '~') {
            switch (rl.escape_seq_buf[0]) {
                case '1':
                case '7':
                    home();
                    break;
                case '4':
                case '8':
                    end();
                    break;
                case '3':
                    delete_at_cursor();
                    break;
                default:
                    break;
            }
        }
        return -1;
    }
    // ESC O
    rl.escape_seq = ESEQ_NONE;
    if (c == 'H') {
        home();
    } else if (c == 'F') {
        end();
    }
    return -1;
}

void insert_printable(int c) {
    const uint8_t b = uint8_t(c);
    if (is_cont(b) && rl.utf8_cont_chars > 0) {
        vstr_ins_byte(rl.line, rl.cursor_pos, b);
        rl.cursor_pos++;
        if (--rl.utf8_cont_chars == 0) {
            // The character is complete: show it.
            const size_t start = char_start_before(rl.cursor_pos);
            const size_t old_chars = line_chars() - 1;
            redraw_from(start, start, old_chars);
        }
        return;
    }
    rl.utf8_cont_chars = 0;
    if (b >= 0xC0 && b <= 0xF7) {
        // A lead byte: wait for its continuation bytes before drawing.
        rl.utf8_cont_chars = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        vstr_ins_byte(rl.line, rl.cursor_pos, b);
        rl.cursor_pos++;
        return;
    }
    const size_t pos = rl.cursor_pos;
    const size_t old_chars = line_chars();
    vstr_ins_byte(rl.line, pos, b);
    rl.cursor_pos = pos + 1;
    redraw_from(pos, pos, old_chars);
}

} // namespace

void readline_init0() {
    for (int i = 0; i < VL_READLINE_HIST_SIZE; i++) {
        VL_STATE_VM(readline_hist)[i] = nullptr;
    }
}

const char *readline_history(int i) {
    if (i < 0 || i >= VL_READLINE_HIST_SIZE) {
        return nullptr;
    }
    return VL_STATE_VM(readline_hist)[i];
}

void readline_push_history(const char *line) {
    if (line[0] == '\0') {
        return;
    }
    const char *newest = VL_STATE_VM(readline_hist)[0];
    if (newest != nullptr && strcmp(newest, line) == 0) {
        return;
    }
    const size_t len = strlen(line);
    char *copy = static_cast<char *>(gc_alloc(vl_size_add(len, 1), GC_ALLOC_FLAG_DO_NOT_SCAN));
    if (copy == nullptr) {
        return; // no memory: the line is simply not kept
    }
    memcpy(copy, line, len + 1);
    for (int i = VL_READLINE_HIST_SIZE - 1; i > 0; i--) {
        VL_STATE_VM(readline_hist)[i] = VL_STATE_VM(readline_hist)[i - 1];
    }
    VL_STATE_VM(readline_hist)[0] = copy;
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    // The indent state of a statement carries over its continuation lines; a new
    // statement (an empty buffer) turns auto-indent on.
    rl.auto_indent_state &= uint8_t(~AUTO_INDENT_JUST_ADDED);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    tx_str(prompt);
    readline_auto_indent();
}

int readline_process_char(int c) {
    const bool just_indented = (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) != 0;
    rl.auto_indent_state &= uint8_t(~AUTO_INDENT_JUST_ADDED);
    if (rl.escape_seq != ESEQ_NONE) {
        return process_escape(c);
    }
    const bool empty = rl.line->len == rl.orig_line_len;
    if (c == CHAR_CTRL_C) {
        return c;
    }
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && empty) {
        return c;
    }
    if (c == '\r') {
        tx_str("\r\n");
        readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
        return 0;
    }
    if (c == 27) {
        rl.escape_seq = ESEQ_ESC;
        return -1;
    }
    if (just_indented) {
        if (c == ' ') {
            // Pasted text brings its own indentation: it replaces one automatic level.
            const size_t old_cursor = rl.cursor_pos;
            const size_t old_chars = line_chars();
            vstr_cut_tail_bytes(rl.line, 3);
            rl.cursor_pos = rl.line->len;
            redraw_from(rl.cursor_pos, old_cursor, old_chars);
            return -1;
        }
        if (c == 9) {
            return -1;
        }
    }
    if (c == CHAR_CTRL_A) {
        home();
        return -1;
    }
    if (c == CHAR_CTRL_E) {
        end();
        return -1;
    }
    if (c == 12) {
        // Ctrl-L: clear the screen and show the line again.
        tx_str("\x1b[;H\x1b[2J");
        tx_str(rl.prompt);
        tx_strn(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
        move_cursor_back(chars_between(rl.cursor_pos, rl.line->len));
        return -1;
    }
    if (c == 8 || c == 127) {
        backspace();
        return -1;
    }
    if (c == 9) {
        tab();
        return -1;
    }
    if (c < 32) {
        return -1; // other control characters are ignored
    }
    insert_printable(c);
    return -1;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = vl_hal_stdin_rx_chr();
        int r = readline_process_char(c);
        if (r >= 0) {
            return r;
        }
    }
}
