// Continuation rule and completion of the friendly REPL.
#include "shared/runtime/repl.h"

#include <cstring>

#include "py/map.h"
#include "py/misc.h"
#include "py/moduletable.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"

namespace {

// The character after head must not be an identifier character, so "if(x)" matches "if" but "iffy"
// does not. Bytes from 0x80 up count as identifier characters, since they belong to UTF-8
// sequences. A str shorter than head fails at its terminating NUL.
bool str_startswith_word(const char *str, const char *head) {
    size_t i = 0;
    for (; head[i] != '\0'; i++) {
        if (str[i] != head[i]) {
            return false;
        }
    }
    const unsigned char c = static_cast<unsigned char>(str[i]);
    return !(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80);
}

bool is_compound_keyword(const char *input) {
    static const char *const words[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    for (const char *w : words) {
        if (str_startswith_word(input, w)) {
            return true;
        }
    }
    return false;
}

bool is_word_char(char c) {
    return unichar_isident(uint8_t(c)) || c == '.';
}

// Ids run through a chain of pools; the newest pool knows how many ids came before it, so the sum
// is one past the highest id.
size_t qstr_total() {
    const qstr_pool_t *pool = VL_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// Looks attr up on obj with every exception suppressed; null when absent. The null
// object stands for __main__: its globals, then the builtins.
vl_obj_t lookup_attr(vl_obj_t obj, qstr attr) {
    if (obj == VL_OBJ_NULL) {
        vl_map_elem_t *e = vl_map_lookup(&VL_STATE_VM(dict_main)->map, vl_obj_new_qstr(attr), VL_MAP_LOOKUP);
        if (e != nullptr) {
            return e->value;
        }
        return vl_builtins_lookup(attr);
    }
    vl_obj_t dest[2];
    vl_load_method_protected(obj, attr, dest, true);
    if (dest[0] == VL_OBJ_NULL) {
        return VL_OBJ_NULL;
    }
    if (dest[1] != VL_OBJ_NULL) {
        return dest[0]; // a method: the function is enough to know it exists
    }
    return dest[0];
}

bool is_builtin_module(qstr q) {
    return vl_module_get_builtin(q, false) != VL_OBJ_NULL || vl_module_get_builtin(q, true) != VL_OBJ_NULL;
}

// Whether name q qualifies as a completion for the resolved object (or as a module name
// after "import ").
bool qualifies(vl_obj_t obj, qstr q, bool modules) {
    if (modules) {
        return is_builtin_module(q);
    }
    return lookup_attr(obj, q) != VL_OBJ_NULL;
}

// Starts each name on a 16-column boundary with at least two spaces before it. After 5 used
// columns the gap is 11; after 15 it would be 1, so it grows to 17 and the name starts at column
// 32. A name that would pass column 64 goes on a new line.
void print_candidates(const vl_print_t *print, vl_obj_t obj, const char *s_start, size_t s_len, bool modules) {
    const size_t width = 16;
    const size_t max_line = 64;
    size_t line_len = max_line; // a newline first
    const size_t total = qstr_total();
    for (size_t q = 2; q < total; q++) {
        size_t d_len;
        const char *d_str = reinterpret_cast<const char *>(qstr_data(qstr(q), &d_len));
        if (s_len == 0 && d_str[0] == '_') {
            continue;
        }
        if (d_len < s_len || strncmp(s_start, d_str, s_len) != 0) {
            continue;
        }
        if (!qualifies(obj, qstr(q), modules)) {
            continue;
        }
        size_t gap = (line_len + width - 1) / width * width - line_len;
        if (gap < 2) {
            gap += width;
        }
        if (line_len + gap + d_len <= max_line) {
            for (size_t i = 0; i < gap; i++) {
                vl_print_str(print, " ");
            }
            line_len += gap;
        } else {
            vl_print_str(print, "\n");
            line_len = 0;
        }
        vl_print_strn(print, d_str, d_len, 0, ' ', 0);
        line_len += d_len;
    }
    vl_print_str(print, "\n");
}

} // namespace

bool vl_repl_continue_with_input(const char *input) {
    // An empty text must leave here, because the checks after the loop read i[-1].
    if (input[0] == '\0') {
        return false;
    }
    const bool starts_with_compound_keyword = input[0] == '@' || is_compound_keyword(input);

    // Q_NONE must stay 0: the scan toggles a state by subtraction, so Q_3_SINGLE - in_quote gives
    // 3 when opening from 0 and 0 when closing from 3.
    enum { Q_NONE, Q_1_SINGLE, Q_1_DOUBLE, Q_3_SINGLE, Q_3_DOUBLE };
    int n_paren = 0, n_brack = 0, n_brace = 0;
    int in_quote = Q_NONE;
    const char *i;
    for (i = input; *i != '\0'; i++) {
        if (*i == '\'') {
            // Triple quotes are tested first, or ''' would read as open, close, open. The && chain
            // stops at the terminating NUL, so i[2] is not read past it.
            if ((in_quote == Q_NONE || in_quote == Q_3_SINGLE) && i[1] == '\'' && i[2] == '\'') {
                i += 2;
                in_quote = Q_3_SINGLE - in_quote;
            } else if (in_quote == Q_NONE || in_quote == Q_1_SINGLE) {
                in_quote = Q_1_SINGLE - in_quote;
            }
        } else if (*i == '"') {
            if ((in_quote == Q_NONE || in_quote == Q_3_DOUBLE) && i[1] == '"' && i[2] == '"') {
                i += 2;
                in_quote = Q_3_DOUBLE - in_quote;
            } else if (in_quote == Q_NONE || in_quote == Q_1_DOUBLE) {
                in_quote = Q_1_DOUBLE - in_quote;
            }
        } else if (*i == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            if (in_quote != Q_NONE) {
                i++;
            }
        } else if (in_quote == Q_NONE) {
            switch (*i) {
                case '(': n_paren++; break;
                case ')': n_paren--; break;
                case '[': n_brack++; break;
                case ']': n_brack--; break;
                case '{': n_brace++; break;
                case '}': n_brace--; break;
                default: break;
            }
        }
    }
    if (in_quote == Q_3_SINGLE || in_quote == Q_3_DOUBLE) {
        return true;
    }
    // An unfinished one-line string cancels the open brackets: print('abc is not continued,
    // because a further line could not close that quote.
    if ((n_paren > 0 || n_brack > 0 || n_brace > 0) && in_quote == Q_NONE) {
        return true;
    }
    if (i[-1] == '\\') {
        return true;
    }
    // A compound statement goes on until the text ends in a newline: "if x:\n  y" asks for more,
    // and an empty line after it ends the block.
    if (starts_with_compound_keyword && i[-1] != '\n') {
        return true;
    }
    return false;
}

// Finds the dotted word at the cursor, resolves all but its last part to an object, then scans the
// interned strings for names that begin with the last part and exist on that object. *compl_str
// points into an interned name or a literal and is left untouched when nothing matches, so use it
// only with a positive count and read no further than that count.
size_t vl_repl_autocomplete(const char *str, size_t len, const vl_print_t *print, const char **compl_str) {
    const char *org_str = str;
    const size_t org_len = len;
    const char *top = str + len;
    // The word: letters, digits, '_' and '.' ending at the cursor.
    for (const char *s = top - 1; s >= str; s--) {
        if (!is_word_char(*s)) {
            len = size_t(top - s - 1);
            str = s + 1;
            break;
        }
    }
    if (str > org_str + org_len) {
        str = org_str + org_len;
    }
    len = size_t(top - str);

    // Probing attributes may warn: the filter ignores warnings meanwhile.
    const vl_obj_t saved_warnings = VL_STATE_THREAD(warnings_action);
    // The loop below is left only by break, so the restore after it is reached on each path.
    VL_STATE_THREAD(warnings_action) = vl_obj_t(2); // ignore

    vl_obj_t obj = VL_OBJ_NULL; // __main__
    size_t result = 0;
    bool resolved = true;
    // Resolve the dotted parts before the last '.' from __main__.
    for (;;) {
        const char *s_start = str;
        // For "a.b.c" the passes see "a", "b" and then "c", which reaches top. A word ending in a
        // dot gives an empty last part.
        while (str < top && *str != '.') {
            str++;
        }
        if (str >= top) {
            // The last, partial part: [s_start, top).
            const size_t s_len = size_t(top - s_start);
            const bool modules = org_len >= 7 && strncmp(org_str, "import ", 7) == 0;
            const char *match_str = nullptr;
            size_t match_len = 0;
            size_t n_found = 0;
            const size_t total = qstr_total();
            for (size_t q = 2; q < total; q++) {
                size_t d_len;
                const char *d_str = reinterpret_cast<const char *>(qstr_data(qstr(q), &d_len));
                // With nothing typed, names starting with an underscore are left out; typing the
                // underscore brings them back.
                if (s_len == 0 && d_str[0] == '_') {
                    continue;
                }
                if (d_len < s_len || strncmp(s_start, d_str, s_len) != 0) {
                    continue;
                }
                if (!qualifies(obj, qstr(q), modules)) {
                    continue;
                }
                if (match_str == nullptr) {
                    match_str = d_str;
                    match_len = d_len;
                } else {
                    // The common prefix of every qualifying name.
                    size_t j = s_len;
                    // Both names already share the typed s_len bytes. Typed "re" with "read" and
                    // "readline" leaves match_len at 4, so "ad" is inserted; typed "pr" with
                    // "print" and "property" leaves 2, so nothing can be added and the names are
                    // printed.
                    while (j < match_len && j < d_len && match_str[j] == d_str[j]) {
                        j++;
                    }
                    match_len = j;
                }
                n_found++;
            }
            if (n_found == 0) {
                // "import " itself, from a prefix of it typed alone.
                if (org_len >= 1 && org_len <= 6 && strncmp(org_str, "import ", org_len) == 0) {
                    *compl_str = "import " + org_len;
                    // For "imp" the text to insert is "ort " and the count is 4.
                    result = 7 - org_len;
                }
            } else if (n_found == 1 || match_len > s_len) {
                *compl_str = match_str + s_len;
                result = match_len - s_len;
            } else {
                print_candidates(print, obj, s_start, s_len, modules);
                result = size_t(-1);
            }
            break;
        }
        // A dotted part: it must be an interned string and an attribute of obj.
        const size_t part_len = size_t(str - s_start);
        str++; // past the '.'
        const qstr q = qstr_find_strn(s_start, part_len);
        // Text that was never interned can name no attribute; result stays 0 and nothing is
        // inserted.
        if (q == 0) {
            resolved = false;
            break;
        }
        vl_obj_t next = lookup_attr(obj, q);
        if (next == VL_OBJ_NULL) {
            resolved = false;
            break;
        }
        obj = next;
    }
    (void)resolved;
    VL_STATE_THREAD(warnings_action) = saved_warnings;
    return result;
}
