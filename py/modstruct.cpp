// The `struct` module: calcsize, pack, pack_into, unpack, unpack_from over the binary
// item codec.
//
// A format is an optional byte-order prefix ('@' native and aligned, the default; '<'
// little-endian; '>' or '!' big-endian; '=' is accepted as a prefix but no item is valid
// under it) followed by items: an optional decimal count and a type character. `Ns` is
// one N-byte string; `x` a pad byte that takes no value.
#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/misc.h"
#include "py/moduletable.h"
#include "py/runtime.h"

namespace {

struct format_t {
    const char *p;
    const char *end;
    char struct_type;
};

void format_init(format_t *f, vl_obj_t fmt_in) {
    size_t len;
    const char *s = vl_obj_str_get_data(vl_arg_validate_type_string(fmt_in, VL_QSTR_format), &len);
    f->p = s;
    f->end = s + len;
    f->struct_type = VL_BINARY_NATIVE;
    if (len > 0) {
        char c = s[0];
        if (c == '@' || c == '<' || c == '>' || c == '=' || c == '!') {
            f->struct_type = c == '!' ? '>' : c;
            f->p++;
        }
    }
}

// The next item: false at the end of the format. A count without a type character after
// it, or a count too large for a machine word, is a bad format.
bool format_next(format_t *f, size_t *count, char *type) {
    if (f->p >= f->end) {
        return false;
    }
    size_t n = 1;
    if (*f->p >= '0' && *f->p <= '9') {
        n = 0;
        while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
            if (__builtin_mul_overflow(n, size_t(10), &n) || __builtin_add_overflow(n, size_t(*f->p - '0'), &n)) {
                m_malloc_fail(SIZE_MAX);
            }
            f->p++;
        }
        if (f->p >= f->end) {
            vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
        }
    }
    *count = n;
    *type = *f->p++;
    return true;
}

// Sizes and counts are the board's machine words on every build: past 32 bits they
// overflow (MemoryError) as they do there.
size_t board_word(size_t v) {
    if constexpr (sizeof(size_t) > 4) {
        if (v > size_t(UINT32_MAX)) {
            m_malloc_fail(size_t(UINT32_MAX));
        }
    }
    return v;
}

// The packed size of the format and the number of values it takes.
size_t format_size(vl_obj_t fmt_in, size_t *n_values) {
    format_t f;
    format_init(&f, fmt_in);
    size_t size = 0;
    size_t values = 0;
    size_t count;
    char type;
    while (format_next(&f, &count, &type)) {
        if (type == 's') {
            if (f.struct_type == '=') {
                vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
            }
            size = board_word(vl_size_add(size, count));
            values = vl_size_add(values, 1);
            continue;
        }
        size_t align;
        size_t item = vl_binary_get_size(f.struct_type, type, &align);
        if (count == 0) {
            continue;
        }
        // Item sizes are multiples of their alignment: aligning before the first of the
        // run aligns them all.
        size = vl_size_add(size, align - 1) & ~(align - 1);
        size = board_word(vl_size_add(size, vl_size_mul(item, count)));
        if (type != 'x') {
            values = vl_size_add(values, count);
        }
    }
    if (n_values != nullptr) {
        *n_values = values;
    }
    return size;
}

vl_obj_t struct_calcsize(vl_obj_t fmt_in) {
    return vl_obj_new_int_from_uint(vl_uint_t(format_size(fmt_in, nullptr)));
}
VL_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// Packs n_args values into dest (size bytes, zeroed by the caller) by the format. The
// values are converted here, so dest is a private buffer: no Python code can resize it.
void pack_values(vl_obj_t fmt_in, uint8_t *dest, const vl_obj_t *args) {
    format_t f;
    format_init(&f, fmt_in);
    uint8_t *p = dest;
    size_t i = 0;
    size_t count;
    char type;
    while (format_next(&f, &count, &type)) {
        if (type == 's') {
            vl_buffer_info_t info;
            vl_get_buffer_raise(args[i++], &info, VL_BUFFER_READ);
            size_t n = info.len < count ? info.len : count;
            memcpy(p, info.buf, n);
            p += count; // the rest stays zero
            continue;
        }
        if (type == 'x') {
            p += count;
            continue;
        }
        for (size_t k = 0; k < count; k++) {
            vl_binary_set_val(f.struct_type, type, args[i++], dest, &p);
        }
    }
}

// The packed bytes of args under fmt_in into a new heap block of *size bytes.
uint8_t *pack_to_block(vl_obj_t fmt_in, size_t n_args, const vl_obj_t *args, size_t *size) {
    size_t n_values;
    *size = format_size(fmt_in, &n_values);
    vl_arg_validate_length(n_args, n_values, VL_QSTR_values);
    uint8_t *block = m_new_data(uint8_t, *size == 0 ? 1 : *size);
    memset(block, 0, *size);
    pack_values(fmt_in, block, args);
    return block;
}

vl_obj_t struct_pack(size_t n_args, const vl_obj_t *args) {
    size_t size;
    uint8_t *block = pack_to_block(args[0], n_args - 1, args + 1, &size);
    vl_obj_t r = vl_obj_new_str_copy(&vl_type_bytes, block, size);
    m_free(block);
    return r;
}
VL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

vl_obj_t struct_pack_into(size_t n_args, const vl_obj_t *args) {
    vl_int_t offset = vl_obj_get_int(args[2]);
    size_t size;
    uint8_t *block = pack_to_block(args[0], n_args - 3, args + 3, &size);
    // The destination is fetched after every value was converted.
    vl_buffer_info_t info;
    vl_get_buffer_raise(args[1], &info, VL_BUFFER_WRITE);
    int64_t off = offset;
    if (off < 0) {
        off += int64_t(info.len);
    }
    if (off < 0 || uint64_t(off) > info.len || info.len - size_t(off) < size) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("Buffer too small"));
    }
    memcpy(static_cast<uint8_t *>(info.buf) + off, block, size);
    m_free(block);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

vl_obj_t unpack_values(vl_obj_t fmt_in, const uint8_t *src) {
    // Making the values allocates, and an allocation may run a finaliser that resizes the
    // buffer: the bytes are read from a private copy.
    uint8_t local[64];
    size_t size = format_size(fmt_in, nullptr);
    uint8_t *copy = size <= sizeof local ? local : m_new_data(uint8_t, size);
    memcpy(copy, src, size);
    src = copy;
    size_t n_values;
    format_size(fmt_in, &n_values);
    vl_obj_t result = vl_obj_new_tuple(n_values, nullptr);
    vl_obj_tuple_t *t = vl_obj_to_ptr<vl_obj_tuple_t>(result);
    format_t f;
    format_init(&f, fmt_in);
    const uint8_t *p = src;
    size_t i = 0;
    size_t count;
    char type;
    while (format_next(&f, &count, &type)) {
        if (type == 's') {
            t->items[i++] = vl_obj_new_str_copy(&vl_type_bytes, p, count);
            p += count;
            continue;
        }
        if (type == 'x') {
            p += count;
            continue;
        }
        for (size_t k = 0; k < count; k++) {
            t->items[i++] = vl_binary_get_val(f.struct_type, type, src, &p);
        }
    }
    if (copy != local) {
        m_free(copy);
    }
    return result;
}

vl_obj_t struct_unpack(vl_obj_t fmt_in, vl_obj_t data) {
    size_t size = format_size(fmt_in, nullptr);
    vl_buffer_info_t info;
    vl_get_buffer_raise(data, &info, VL_BUFFER_READ);
    if (info.len != size) {
        vl_raise_RuntimeError_varg(VL_ERROR_TEXT("unpack requires a buffer of %d bytes"), int(size));
    }
    return unpack_values(fmt_in, static_cast<const uint8_t *>(info.buf));
}
VL_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

vl_obj_t struct_unpack_from(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const vl_arg_t allowed[] = {
        {VL_QSTR_format, VL_ARG_REQUIRED | VL_ARG_OBJ, {}},
        {VL_QSTR_buffer, VL_ARG_REQUIRED | VL_ARG_OBJ, {}},
        {VL_QSTR_offset, VL_ARG_INT, {0}},
    };
    vl_arg_val_t a[3];
    vl_arg_parse_all(n_args, args, kw_args, 3, allowed, a);
    size_t size = format_size(a[ARG_format].u_obj, nullptr);
    vl_buffer_info_t info;
    vl_get_buffer_raise(a[ARG_buffer].u_obj, &info, VL_BUFFER_READ);
    int64_t off = a[ARG_offset].u_int;
    if (off < 0) {
        off += int64_t(info.len);
    }
    if (off < 0 || uint64_t(off) > info.len || info.len - size_t(off) < size) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("buffer too small"));
    }
    return unpack_values(a[ARG_format].u_obj, static_cast<const uint8_t *>(info.buf) + off);
}
VL_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

const vl_rom_map_elem_t struct_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_struct)},
    {VL_ROM_QSTR(VL_QSTR_calcsize), VL_ROM_PTR(&struct_calcsize_obj)},
    {VL_ROM_QSTR(VL_QSTR_pack), VL_ROM_PTR(&struct_pack_obj)},
    {VL_ROM_QSTR(VL_QSTR_pack_into), VL_ROM_PTR(&struct_pack_into_obj)},
    {VL_ROM_QSTR(VL_QSTR_unpack), VL_ROM_PTR(&struct_unpack_obj)},
    {VL_ROM_QSTR(VL_QSTR_unpack_from), VL_ROM_PTR(&struct_unpack_from_obj)},
};
VL_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_struct, struct_module_globals);
