/*
 * Holds the record of which code file runs next, hands the previous traceback to the interpreter
 * and supplies a wrapping millisecond counter. The record is one port_malloc block with its
 * strings packed behind it, reached through next_code_configuration, so a single port_free
 * releases everything.
 */
#include "shared-module/supervisor/__init__.h"

#include <cstring>

#include "main.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

bool shared_module_supervisor_set_next_code_file(const char *filename, size_t filename_len,
                                                 const char *working_directory, size_t working_directory_len,
                                                 uint8_t options) {
    // The old record goes before the arguments are read, so they must not point into it.
    if (next_code_configuration != nullptr) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    // An empty name with nonzero options still makes a record.
    if (options == 0 && filename_len == 0) {
        return true; // the choice is cleared
    }
    // Each string needs a terminator: "code.py" with "/lib" adds 8 + 5 bytes to the record size.
    size_t size = vl_size_add(sizeof(supervisor_next_code_info_t), vl_size_add(filename_len, 1));
    if (working_directory != nullptr) {
        size = vl_size_add(size, vl_size_add(working_directory_len, 1));
    }
    auto *info = static_cast<supervisor_next_code_info_t *>(port_malloc(size, false));
    if (info == nullptr) {
        return false;
    }
    char *name = reinterpret_cast<char *>(info + 1);
    memcpy(name, filename, filename_len);
    name[filename_len] = '\0';
    info->filename = name;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        char *dir = name + filename_len + 1;
        memcpy(dir, working_directory, working_directory_len);
        dir[working_directory_len] = '\0';
        info->working_directory = dir;
    }
    info->options = uint8_t(options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
    next_code_configuration = info;
    return true;
}

vl_obj_t shared_module_supervisor_get_previous_traceback() {
    const char *text = prev_traceback_string;
    if (text == nullptr || text[0] == '\0') {
        return vl_const_none;
    }
    // A str over the stored text, not a copy.
    vl_obj_str_t *s = m_new_obj(vl_obj_str_t);
    s->base.type = &vl_type_str;
    // Length and hash are taken now, so the stored text must not change while this str is in use.
    s->len = strlen(text);
    s->hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(text), s->len);
    s->data = reinterpret_cast<const uint8_t *>(text);
    return vl_obj_from_ptr(s);
}

vl_int_t shared_module_supervisor_ticks_ms() {
    // The count starts at 536805376 (2^29 - 65536) and wraps to 0 after 65536 ms, so code
    // comparing ticks meets a wrap early.
    return vl_int_t((supervisor_ticks_ms64() - 65536) & ((1u << 29) - 1));
}
