// libFuzzer target for the data-format readers of outside input: json.loads and
// msgpack.unpack. Any bytes must either give a value or raise one of the readers' Python
// exceptions (ValueError with UnicodeError, EOFError, OSError, RuntimeError for nesting
// beyond the native stack, MemoryError), never crash, hang or touch memory they do not
// own; a value read is written again (json.dumps, msgpack.pack) without a crash. Built
// outside the normal build by tests/fuzz/formats_fuzz.sh.
//
// Byte 0 selects the reader: even: json.loads of the rest; odd: msgpack.unpack of a
// BytesIO over the rest (byte 1 bit 0 selects use_list). Every input runs on a fresh
// interpreter heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "py/moduletable.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "tests/fuzz/fuzz_vm.h"

namespace {
FuzzMemory memory = {4 * 1024 * 1024, 8192};

bool allowed(vl_obj_t exc) {
    const vl_obj_type_t *t = vl_obj_get_type(exc);
    return vl_obj_type_is_subtype(t, &vl_type_ValueError) || t == &vl_type_EOFError || t == &vl_type_OSError ||
           t == &vl_type_RuntimeError || t == &vl_type_MemoryError || t == &vl_type_TypeError;
}

// Writes the value again; the writers may refuse values they cannot represent.
__attribute__((noinline)) void write_again(vl_obj_t mod, qstr fun_name, vl_obj_t value, bool to_stream) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t fun = vl_load_attr(mod, fun_name);
        if (to_stream) {
            vl_obj_t stream = vl_call_function_0(vl_obj_from_ptr(&vl_type_bytesio));
            vl_call_function_2(fun, value, stream);
        } else {
            vl_call_function_1(fun, value);
        }
        nlr_pop();
    } else if (!allowed(vl_obj_from_ptr(nlr.ret_val))) {
        abort();
    }
}

__attribute__((noinline)) void read_one(const uint8_t *data, size_t size, bool json, bool use_list) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t bytes = vl_obj_new_str_copy(&vl_type_bytes, data, size);
        vl_obj_t value;
        vl_obj_t mod;
        if (json) {
            mod = vl_module_get_builtin(VL_QSTR_json, true);
            value = vl_call_function_1(vl_load_attr(mod, VL_QSTR_loads), bytes);
        } else {
            mod = vl_obj_from_ptr(&vl_module_msgpack);
            vl_obj_t stream = vl_call_function_1(vl_obj_from_ptr(&vl_type_bytesio), bytes);
            vl_obj_t args[3] = {stream, vl_obj_new_qstr(VL_QSTR_use_list), vl_obj_new_bool(use_list)};
            value = vl_call_function_n_kw(vl_load_attr(mod, VL_QSTR_unpack), 1, 1, args);
        }
        nlr_pop();
        write_again(mod, json ? VL_QSTR_dumps : VL_QSTR_pack, value, !json);
    } else if (!allowed(vl_obj_from_ptr(nlr.ret_val))) {
        abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 65536) {
        return 0;
    }
    volatile char top_marker = 0;
    memory.begin(&top_marker, 512 * 1024);
    vl_init();
    read_one(data + 2, size - 2, (data[0] & 1) == 0, (data[1] & 1) != 0);
    vl_deinit();
    memory.end();
    return 0;
}
