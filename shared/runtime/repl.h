// Console helpers: whether typed text needs another line, and tab completion.
#pragma once

#include <cstddef>

#include "py/print.h"

// True when the text typed so far needs a continuation line.
bool vl_repl_continue_with_input(const char *input);

// Completes the word that ends the len bytes at str. Returns 0 (nothing to add), the
// number of bytes to insert (at *compl_str), or size_t(-1) when several names match and
// they have been printed.
size_t vl_repl_autocomplete(const char *str, size_t len, const vl_print_t *print, const char **compl_str);
