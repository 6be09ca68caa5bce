// The console's line editor: one line at the end of a text buffer, with history, cursor
// and edit keys, UTF-8-aware editing, auto-indent and tab completion.
#pragma once

#include "py/misc.h"

// Control codes readline returns (typed on an empty line; Ctrl-C at any time).
enum : int {
    CHAR_CTRL_A = 1,
    CHAR_CTRL_B = 2,
    CHAR_CTRL_C = 3,
    CHAR_CTRL_D = 4,
    CHAR_CTRL_E = 5,
};

// Forgets the history (a new interpreter instance).
void readline_init0();
// Edits one line appended to `line`, printing `prompt` first. Returns 0 after Enter, a
// control code 1-5 typed on an empty line, or 3 for Ctrl-C at any point.
int readline(vstr_t *line, const char *prompt);

// The pieces, for tests that feed bytes themselves.
void readline_init(vstr_t *line, const char *prompt);
// -1 to continue, else the result readline returns.
int readline_process_char(int c);
// Adds a line to the history (not empty lines, not a repeat of the newest entry).
void readline_push_history(const char *line);
// History entry i (0 newest), or null.
const char *readline_history(int i);
