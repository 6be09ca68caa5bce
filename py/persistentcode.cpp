// Compiled module files (.vlb): the loader, which trusts nothing in the file, and the
// writer used by the host compiler tool.
//
// Layout: 'B', format version 6, feature byte (bits 0-1 sub-version 3, bits 2-7 native
// architecture, 0 for bytecode), small-integer bits of the compiling system; uint n_qstr,
// uint n_obj; the string entries; the object entries; the module's code record with its
// nested code records. Integers use the uint encoding of the bytecode.
#include <cstring>

#include "py/bcformat.h"
#include "py/builtinimport.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

namespace {

constexpr uint8_t kMagic = 'B';
constexpr uint8_t kVersion = 6;
constexpr uint8_t kSubVersion = 3;
constexpr uint8_t kSmallIntBits = 31;
// Nesting limits: tuples inside tuples, functions inside functions. Source text cannot
// come near them (the parser's and compiler's own limits are lower).
constexpr unsigned kMaxTupleDepth = 32;
constexpr unsigned kMaxCodeDepth = 64;
// A function's data and one text are bounded too (code records store 32-bit sizes;
// interned strings are at most 255 bytes).
constexpr size_t kMaxFunData = 1u << 24;

[[noreturn]] void incompatible() {
    vl_raise_ValueError(VL_ERROR_TEXT("incompatible .vlb file"));
}

struct loader_t {
    vl_reader_t *reader;
    size_t n_qstr;
    size_t n_obj;
};

uint8_t read_byte(loader_t *ld) {
    uintptr_t b = ld->reader->readbyte(ld->reader->data);
    if (b == VL_READER_EOF) {
        incompatible();
    }
    return uint8_t(b);
}

void read_bytes(loader_t *ld, uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; i++) {
        buf[i] = read_byte(ld);
    }
}

// A uint that fits a machine word, in its shortest-but-padded form of at most
// VL_ENCODE_UINT_MAX_BYTES bytes; anything longer or larger refuses the file.
size_t read_uint(loader_t *ld) {
    size_t v = 0;
    for (size_t n = 0;; n++) {
        if (n == VL_ENCODE_UINT_MAX_BYTES) {
            incompatible();
        }
        uint8_t b = read_byte(ld);
        if (v > (SIZE_MAX >> 7)) {
            incompatible();
        }
        v = (v << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            return v;
        }
    }
}

// Closes the reader when loading ends, normally or by a raise.
struct reader_closer_t {
    nlr_jump_callback_node_t node;
    vl_reader_t *reader;
};

void close_reader_from_nlr_jump_callback(nlr_jump_callback_node_t *node) {
    vl_reader_t *r = reinterpret_cast<reader_closer_t *>(node)->reader;
    r->close(r->data);
}

// `len` bytes of text plus the terminating byte, into a fresh heap buffer (NUL-ended).
uint8_t *read_text(loader_t *ld, size_t len) {
    uint8_t *buf = m_new(uint8_t, vl_size_add(len, 1));
    read_bytes(ld, buf, len);
    read_byte(ld); // the terminating byte
    buf[len] = 0;
    return buf;
}

qstr load_qstr(loader_t *ld) {
    size_t v = read_uint(ld);
    if (v & 1) {
        size_t id = v >> 1;
        if (id == 0 || id >= VL_QSTR_FIRST_RUNTIME_ID) {
            incompatible();
        }
        return qstr(id);
    }
    size_t len = v >> 1;
    if (len > 255) {
        incompatible();
    }
    uint8_t buf[256];
    read_bytes(ld, buf, len);
    read_byte(ld);
    if (!utf8_check(buf, len)) {
        incompatible();
    }
    return qstr_from_strn(reinterpret_cast<const char *>(buf), len);
}

// Number parsing raises for malformed text: the file is refused instead (a MemoryError
// stays what it is).
struct parse_args_t {
    const char *text;
    size_t len;
    uint8_t kind;
};

vl_obj_t parse_number(const parse_args_t *a) {
    if (a->len == 0) {
        incompatible();
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t r;
        if (a->kind == 7) {
            r = vl_parse_num_integer(a->text, a->len, 10, nullptr);
        } else {
            r = vl_parse_num_decimal(a->text, a->len, a->kind == 9, false, nullptr);
        }
        nlr_pop();
        return r;
    }
    vl_obj_t exc = vl_obj_from_ptr(nlr.ret_val);
    if (vl_obj_exception_match(exc, &vl_type_MemoryError)) {
        nlr_jump(nlr.ret_val);
    }
    incompatible();
}

vl_obj_t load_obj(loader_t *ld, unsigned depth) {
    uint8_t kind = read_byte(ld);
    switch (kind) {
        case 1:
            return vl_const_none;
        case 2:
            return vl_const_false;
        case 3:
            return vl_const_true;
        case 4:
            return vl_const_ellipsis;
        case 5:
        case 6: {
            size_t len = read_uint(ld);
            if (kind == 6 && len == 0) {
                read_byte(ld);
                return vl_const_empty_bytes;
            }
            uint8_t *buf = read_text(ld, len);
            if (kind == 5 && !utf8_check(buf, len)) {
                m_free(buf);
                incompatible();
            }
            vl_obj_t o = vl_obj_new_str_copy(kind == 5 ? &vl_type_str : &vl_type_bytes, buf, len);
            m_free(buf);
            return o;
        }
        case 7:
        case 8:
        case 9: {
            size_t len = read_uint(ld);
            if (len > 4096) {
                incompatible();
            }
            uint8_t *buf = read_text(ld, len);
            parse_args_t a = {reinterpret_cast<const char *>(buf), len, kind};
            vl_obj_t o = parse_number(&a);
            m_free(buf);
            return o;
        }
        case 10: {
            if (depth >= kMaxTupleDepth) {
                incompatible();
            }
            size_t n = read_uint(ld);
            vl_obj_t tuple = vl_obj_new_tuple(n, nullptr);
            vl_obj_tuple_t *t = vl_obj_to_ptr<vl_obj_tuple_t>(tuple);
            for (size_t i = 0; i < n; i++) {
                t->items[i] = vl_const_none;
            }
            for (size_t i = 0; i < n; i++) {
                vl_obj_t item = load_obj(ld, depth + 1);
                t->items[i] = item;
            }
            return tuple;
        }
        default:
            incompatible();
    }
}

vl_raw_code_t *load_raw_code(loader_t *ld, unsigned depth) {
    if (depth >= kMaxCodeDepth) {
        incompatible();
    }
    size_t kind_len = read_uint(ld);
    if ((kind_len & 3) != 0) {
        incompatible();
    }
    const bool has_children = (kind_len & 4) != 0;
    const size_t len = kind_len >> 3;
    if (len == 0 || len > kMaxFunData) {
        incompatible();
    }
    uint8_t *data = static_cast<uint8_t *>(m_malloc_without_collect(len));
    read_bytes(ld, data, len);
    size_t n_children = 0;
    vl_raw_code_t **children = nullptr;
    if (has_children) {
        n_children = read_uint(ld);
        if (n_children == 0 || n_children > 0xffff) {
            incompatible();
        }
        children = m_new0(vl_raw_code_t *, n_children);
        for (size_t i = 0; i < n_children; i++) {
            vl_raw_code_t *child = load_raw_code(ld, depth + 1);
            children[i] = child;
        }
    }
    if (!vl_bc_verify(data, len, ld->n_qstr, ld->n_obj, n_children)) {
        incompatible();
    }
    vl_bytecode_sig_t sig;
    vl_bc_decode_sig(data, &sig);
    vl_raw_code_t *rc = vl_emit_glue_new_raw_code();
    vl_emit_glue_assign_bytecode(rc, data, len, children, n_children, sig.scope_flags);
    return rc;
}

} // namespace

void vl_raw_code_load(vl_reader_t *reader, vl_compiled_module_t *cm) {
    reader_closer_t closer;
    closer.reader = reader;
    nlr_push_jump_callback(&closer.node, close_reader_from_nlr_jump_callback);

    loader_t ld = {reader, 0, 0};
    uint8_t header[4];
    read_bytes(&ld, header, 4);
    if (header[0] == 'V') {
        vl_raise_ValueError(VL_ERROR_TEXT("this .vlb file is from an older firmware; compile it again"));
    }
    const uint8_t arch = header[2] >> 2;
    if (header[0] == kMagic && header[1] == kVersion && (header[2] & 0xbc) != 0 && (header[2] & 3) == kSubVersion &&
        header[3] <= kSmallIntBits) {
        vl_raise_ValueError(VL_ERROR_TEXT("native code in .vlb file is not supported"));
    }
    if (header[0] != kMagic || header[1] != kVersion || arch != 0 || header[3] > kSmallIntBits) {
        incompatible();
    }

    const size_t n_qstr = read_uint(&ld);
    const size_t n_obj = read_uint(&ld);
    if (n_qstr == 0 || n_qstr > 0xffff || n_obj > 0xffff) {
        // Entry 0 is the source file name; the tables' indices are bounded by the format.
        incompatible();
    }
    // One block: the 16-bit string table rounded up to a whole word (4 bytes on the
    // board), then the object table. The collector looks for handles only at word
    // positions, so the object table must start on one.
    constexpr size_t word = sizeof(vl_obj_t);
    const size_t qstr_bytes = (vl_size_mul(n_qstr, sizeof(qstr)) + word - 1) & ~(word - 1);
    const size_t total = vl_size_add(qstr_bytes, vl_size_mul(n_obj, sizeof(vl_obj_t)));
    uint8_t *tables = static_cast<uint8_t *>(m_malloc0(total));
    qstr *qstr_table = reinterpret_cast<qstr *>(tables);
    vl_obj_t *obj_table = reinterpret_cast<vl_obj_t *>(tables + qstr_bytes);
    for (size_t i = 0; i < n_obj; i++) {
        obj_table[i] = vl_const_none;
    }
    vl_module_context_t *ctx = cm->context;
    ctx->constants.qstr_table = qstr_table;
    ctx->constants.obj_table = obj_table;
    ctx->constants.n_qstr = 0;
    ctx->constants.n_obj = 0;
    for (size_t i = 0; i < n_qstr; i++) {
        qstr_table[i] = load_qstr(&ld);
    }
    for (size_t i = 0; i < n_obj; i++) {
        vl_obj_t o = load_obj(&ld, 0);
        obj_table[i] = o;
    }
    ctx->constants.n_qstr = n_qstr;
    ctx->constants.n_obj = n_obj;
    ld.n_qstr = n_qstr;
    ld.n_obj = n_obj;
    vl_raw_code_t *rc = load_raw_code(&ld, 0);
    // Nothing may follow the module's code.
    if (reader->readbyte(reader->data) != VL_READER_EOF) {
        incompatible();
    }
    // Then the code as a whole: stack depths, markers, cells and defaults, each child
    // knowing how its parent makes it.
    if (!vl_bc_verify_tree(rc, &ctx->constants)) {
        incompatible();
    }
    cm->rc = rc;
    nlr_pop_jump_callback(true);
}

void vl_raw_code_load_file(qstr filename, vl_compiled_module_t *cm) {
    vl_reader_t reader;
    vl_reader_new_file(&reader, filename);
    vl_raw_code_load(&reader, cm);
}

void vl_raw_code_load_mem(const uint8_t *buf, size_t len, vl_compiled_module_t *cm) {
    vl_reader_t reader;
    vl_reader_new_mem(&reader, buf, len, VL_READER_MEM_KEEP);
    vl_raw_code_load(&reader, cm);
}

// ---- Writing ---------------------------------------------------------------------------

namespace {

void write_bytes(const vl_print_t *print, const void *data, size_t len) {
    if (len > 0) {
        print->print_strn(print->data, static_cast<const char *>(data), len);
    }
}

void write_byte(const vl_print_t *print, uint8_t b) {
    write_bytes(print, &b, 1);
}

void write_uint(const vl_print_t *print, size_t v) {
    uint8_t buf[VL_ENCODE_UINT_MAX_BYTES];
    write_bytes(print, buf, vl_encode_uint_to_buf(buf, v));
}

void write_text(const vl_print_t *print, const void *data, size_t len) {
    write_uint(print, len);
    write_bytes(print, data, len);
    write_byte(print, 0);
}

void save_qstr(const vl_print_t *print, qstr q) {
    if (q < VL_QSTR_FIRST_RUNTIME_ID) {
        write_uint(print, (size_t(q) << 1) | 1);
        return;
    }
    size_t len;
    const uint8_t *data = qstr_data(q, &len);
    write_uint(print, len << 1);
    write_bytes(print, data, len);
    write_byte(print, 0);
}

// The printed form of a number, as text (repr; a complex constant without its parentheses).
void save_number(const vl_print_t *print, uint8_t kind, vl_obj_t o) {
    vstr_t vstr;
    vl_print_t p;
    vstr_init_print(&vstr, 16, &p);
    vl_obj_print_helper(&p, o, PRINT_REPR);
    const char *text = vstr_str(&vstr);
    size_t len = vstr_len(&vstr);
    if (kind == 9 && len >= 2 && text[0] == '(' && text[len - 1] == ')') {
        text++;
        len -= 2;
    }
    write_byte(print, kind);
    write_text(print, text, len);
    vstr_clear(&vstr);
}

void save_obj(const vl_print_t *print, vl_obj_t o) {
    if (o == vl_const_none) {
        write_byte(print, 1);
    } else if (o == vl_const_false) {
        write_byte(print, 2);
    } else if (o == vl_const_true) {
        write_byte(print, 3);
    } else if (o == vl_const_ellipsis) {
        write_byte(print, 4);
    } else if (vl_obj_is_str(o) || vl_obj_is_type(o, &vl_type_bytes)) {
        size_t len;
        const char *data = vl_obj_str_get_data(o, &len);
        write_byte(print, vl_obj_is_str(o) ? 5 : 6);
        if (!vl_obj_is_str(o) && len == 0) {
            write_uint(print, 0);
            write_byte(print, 0);
        } else {
            write_text(print, data, len);
        }
    } else if (vl_obj_is_int(o)) {
        save_number(print, 7, o);
    } else if (vl_obj_is_float(o) || vl_obj_is_type(o, &vl_type_float)) {
        save_number(print, 8, o);
    } else if (vl_obj_is_type(o, &vl_type_complex)) {
        save_number(print, 9, o);
    } else if (vl_obj_is_type(o, &vl_type_tuple)) {
        const vl_obj_tuple_t *t = vl_obj_to_ptr<vl_obj_tuple_t>(o);
        write_byte(print, 10);
        write_uint(print, t->len);
        for (size_t i = 0; i < t->len; i++) {
            save_obj(print, t->items[i]);
        }
    } else {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("can't save %q constant"), vl_obj_get_type_qstr(o));
    }
}

void save_raw_code(const vl_print_t *print, const vl_raw_code_t *rc) {
    if (rc->kind != VL_CODE_BYTECODE) {
        vl_raise_ValueError(VL_ERROR_TEXT("incompatible .vlb file"));
    }
    const bool has_children = rc->n_children > 0;
    write_uint(print, (size_t(rc->fun_data_len) << 3) | (has_children ? 4 : 0));
    write_bytes(print, rc->fun_data, rc->fun_data_len);
    if (has_children) {
        write_uint(print, rc->n_children);
        for (size_t i = 0; i < rc->n_children; i++) {
            save_raw_code(print, rc->children[i]);
        }
    }
}

} // namespace

void vl_raw_code_save(const vl_compiled_module_t *cm, const vl_print_t *print) {
    const vl_module_constants_t *c = &cm->context->constants;
    const uint8_t header[4] = {kMagic, kVersion, kSubVersion, kSmallIntBits};
    write_bytes(print, header, 4);
    write_uint(print, c->n_qstr);
    write_uint(print, c->n_obj);
    for (size_t i = 0; i < c->n_qstr; i++) {
        save_qstr(print, c->qstr_table[i]);
    }
    for (size_t i = 0; i < c->n_obj; i++) {
        save_obj(print, c->obj_table[i]);
    }
    save_raw_code(print, cm->rc);
}
