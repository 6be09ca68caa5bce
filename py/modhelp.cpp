// The built-in `help`: the welcome text, the list of built-in modules and the entries of
// a module or a type.
#include <cstring>

#include "py/map.h"
#include "py/misc.h"
#include "py/modbuiltins.h"
#include "py/moduletable.h"
#include "py/runtime.h"

#ifndef BRINDLE_VERSION_MAJOR
// Prints help text to the sys.stdout printer and keeps no state between calls. builtin_help
// chooses the route: no argument gives the welcome text, the string "modules" gives a sorted table
// of module names, and anything else is described as an object. For the table, print_modules runs
// collect_names twice over the same maps, first to count and then to fill. For an object,
// print_object picks the map that holds its entries and print_entries writes one line per entry.
#define BRINDLE_VERSION_MAJOR 1
#define BRINDLE_VERSION_MINOR 0
#define BRINDLE_VERSION_MICRO 0
#endif
// The extra level makes the argument expand before it is turned into text; used directly,
// HELP_STR_ would give the macro's name instead of its number. The adjacent literals then join to
// "1.0.0" with the defaults above.
#define HELP_STR_(x) #x
#define HELP_STR(x) HELP_STR_(x)
#define HELP_VERSION_STRING \
    HELP_STR(BRINDLE_VERSION_MAJOR) "." HELP_STR(BRINDLE_VERSION_MINOR) "." HELP_STR(BRINDLE_VERSION_MICRO)

namespace {

constexpr size_t HELP_COLUMNS = 4;
constexpr size_t HELP_COLUMN_WIDTH = 18;

// The module names of one table (rows whose value is a module).
size_t collect_names(const vl_map_t *map, qstr *out, size_t n) {
    for (size_t i = 0; i < map->used; i++) {
        const vl_rom_map_elem_t *e = &map->rom_table[i];
        vl_obj_t key = e->key.obj();
        if (vl_obj_is_qstr(key) && vl_obj_is_type(e->value.obj(), &vl_type_module)) {
            // With a null out the rows are only counted. Both passes use the same filter, so the
            // second writes exactly as many names as the first counted.
            if (out != nullptr) {
                out[n] = vl_obj_qstr_value(key);
            }
            n++;
        }
    }
    return n;
}

void print_modules() {
    const vl_map_t *maps[2] = {&vl_builtin_module_map, &vl_builtin_extensible_module_map};
    size_t count = 0;
    for (const vl_map_t *m : maps) {
        count = collect_names(m, nullptr, count);
    }
    // At least one element is requested even when no module is found; m_del below has to repeat
    // the same size expression.
    qstr *names = m_new_data(qstr, count == 0 ? 1 : count);
    size_t n = 0;
    for (const vl_map_t *m : maps) {
        n = collect_names(m, names, n);
    }
    // A handful of names: insertion sort by text.
    for (size_t i = 1; i < n; i++) {
        qstr q = names[i];
        size_t j = i;
        while (j > 0 && strcmp(qstr_str(names[j - 1]), qstr_str(q)) > 0) {
            names[j] = names[j - 1];
            j--;
        }
        names[j] = q;
    }
    // Four columns, column-major; every name but the last of a row is padded with spaces
    // to the next multiple of the column width.
    size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t r = 0; r < rows; r++) {
        size_t pos = 0;
        for (size_t c = 0; c < HELP_COLUMNS; c++) {
            // With 10 names there are 3 rows: row 0 shows indexes 0, 3, 6 and 9, while row 1 shows
            // 1, 4 and 7 and stops at 10.
            size_t idx = r + c * rows;
            if (idx >= n) {
                break;
            }
            if (c > 0) {
                // A 5-letter name gets 13 spaces. One of exactly 18 letters gets 18 more, never 0,
                // so neighbours cannot run together.
                size_t pad = HELP_COLUMN_WIDTH - pos % HELP_COLUMN_WIDTH;
                for (size_t k = 0; k < pad; k++) {
                    vl_print_str(&vl_sys_stdout_print, " ");
                }
                pos += pad;
            }
            const char *s = qstr_str(names[idx]);
            vl_print_str(&vl_sys_stdout_print, s);
            pos += strlen(s);
        }
        vl_print_str(&vl_sys_stdout_print, "\n");
    }
    m_del(qstr, names, count == 0 ? 1 : count);
    vl_cprintf(&vl_sys_stdout_print, VL_ERROR_TEXT("Plus any modules on the filesystem\n"));
}

void print_entries(const vl_map_t *map) {
    size_t cur = 0;
    for (;;) {
        // A fixed table is searched like an ordered one: every slot is an entry.
        vl_map_elem_t *e;
        if (map->is_fixed || map->is_ordered) {
            if (cur >= map->used) {
                break;
            }
            e = &map->table[cur++];
        } else {
            // An unordered hash table has empty slots between its entries, so the iterator steps
            // over them and keeps its place in cur.
            e = vl_map_iter_next(map, &cur);
            if (e == nullptr) {
                break;
            }
        }
        vl_print_str(&vl_sys_stdout_print, "  ");
        vl_obj_print_helper(&vl_sys_stdout_print, e->key, PRINT_STR);
        vl_print_str(&vl_sys_stdout_print, " -- ");
        vl_obj_print_helper(&vl_sys_stdout_print, e->value, PRINT_STR);
        vl_print_str(&vl_sys_stdout_print, "\n");
    }
}

void print_object(vl_obj_t obj) {
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    vl_print_str(&vl_sys_stdout_print, "object ");
    vl_obj_print_helper(&vl_sys_stdout_print, obj, PRINT_STR);
    vl_printf(&vl_sys_stdout_print, " is of type %q\n", qstr(type->name));
    if (type == &vl_type_module) {
        vl_obj_dict_t *globals = vl_obj_to_ptr<vl_obj_module_t>(obj)->globals;
        if (globals != nullptr) {
            print_entries(&globals->map);
        }
        return;
    }
    // A type lists its own entries and any other object those of its type, so `help(int)` and
    // `help(5)` differ only in the heading.
    const vl_obj_type_t *t = type == &vl_type_type ? vl_obj_to_ptr<const vl_obj_type_t>(obj) : type;
    if (VL_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
        vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(t, locals_dict);
        if (locals != nullptr) {
            print_entries(&locals->map);
        }
    }
}

vl_obj_t builtin_help(size_t n_args, const vl_obj_t *args) {
    if (n_args == 0) {
        vl_cprintf(&vl_sys_stdout_print, VL_ERROR_TEXT("Welcome to Orrin Brindle %s!\n\n"), HELP_VERSION_STRING);
        vl_cprintf(&vl_sys_stdout_print,
                   VL_ERROR_TEXT("Visit https://brindle.example.org for guides, projects and the library reference.\n"));
        vl_cprintf(&vl_sys_stdout_print, VL_ERROR_TEXT("To list built-in modules type `help(\"modules\")`.\n"));
        return vl_const_none;
    }
    vl_obj_t obj = args[0];
    if (vl_obj_is_str(obj)) {
        size_t len;
        const char *s = vl_obj_str_get_data(obj, &len);
        // The length is tested first, so memcmp never reads past a shorter string. Any other
        // string, such as "math", is described as a str object.
        if (len == 7 && memcmp(s, "modules", 7) == 0) {
            print_modules();
            return vl_const_none;
        }
    }
    print_object(obj);
    return vl_const_none;
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_help_obj, 0, 1, builtin_help);
