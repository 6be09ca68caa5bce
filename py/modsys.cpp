// The `sys` module: a constant table plus the entries that belong to the interpreter
// instance (argv, modules, path, the console streams) and sys.exit.
#include <cstring>

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime_ops.h"
#include "py/vlstate.h"
#include "shared/runtime/sys_stdio.h"

#ifndef BRINDLE_VERSION_MAJOR
// Serves the attributes of sys from two sources. sys_attr first answers the names whose values
// live in the interpreter state or can be replaced, then falls back on the constant table
// sys_globals. Code outside reaches it through vl_sys_attr, and vl_sys_set_stdio replaces the
// stream objects it hands out. sys.implementation is a constant object that imitates a four-item
// tuple, with its attribute, index and print handlers all drawing their values from impl_field.
#define BRINDLE_VERSION_MAJOR 1
#define BRINDLE_VERSION_MINOR 0
#define BRINDLE_VERSION_MICRO 0
#endif
#define BRINDLE_STR_(x) #x
#define BRINDLE_STR(x) BRINDLE_STR_(x)
#define BRINDLE_VERSION_STRING \
    BRINDLE_STR(BRINDLE_VERSION_MAJOR) "." BRINDLE_STR(BRINDLE_VERSION_MINOR) "." BRINDLE_STR(BRINDLE_VERSION_MICRO)
#ifndef BRINDLE_BUILD_DATE
// A value supplied by the build must be a string literal too, since it is joined to its neighbours
// in version_obj.
#define BRINDLE_BUILD_DATE __DATE__
#endif

namespace {

// ---- sys.exit --------------------------------------------------------------------------

vl_obj_t sys_exit(size_t n_args, const vl_obj_t *args) {
    // The arguments go into the exception unchanged, so `exit()` carries none and `exit(3)`
    // carries 3. The raise leaves the function, which is why no return follows.
    nlr_raise(vl_obj_new_exception_args(&vl_type_SystemExit, n_args, args));
}

} // namespace

VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_sys_exit_obj, 0, 1, sys_exit);

namespace {

// ---- Constant strings and tuples -------------------------------------------------------

// The interned-string hash of a text (as qstr_compute_hash), so that constant str objects
// carry their hash and are never written to.
constexpr size_t text_hash(const char *data, size_t len) {
    // For the one-letter text "A", 5381 * 33 is 177573, whose low byte is 165; xor with 65 gives
    // 228. Wrapping at 32 bits does no harm because only the low byte is kept.
    uint32_t h = 5381;
    for (size_t i = 0; i < len; i++) {
        h = (h * 33) ^ uint8_t(data[i]);
    }
    h &= 0xff;
    // Zero is replaced by 1, so the result lies between 1 and 255.
    return h == 0 ? 1 : h;
}

// The size less 1 leaves the terminating zero byte out of both the length and the hash. constinit
// makes the build fail if the object could not be initialised at compile time.
#define SYS_CONST_STR(var, text_var, text)                                                           \
    constexpr char text_var[] = text;                                                                \
    constinit const vl_obj_str_t var = {{&vl_type_str}, text_hash(text_var, sizeof(text_var) - 1), \
                                        sizeof(text_var) - 1, reinterpret_cast<const uint8_t *>(text_var)}

SYS_CONST_STR(version_obj, version_text, "3.4.0; Brindle " BRINDLE_VERSION_STRING " on " BRINDLE_BUILD_DATE);
SYS_CONST_STR(platform_obj, platform_text, "Zephyr");
SYS_CONST_STR(machine_obj, machine_text, "Raspberry Pi Pico with rp2040");
SYS_CONST_STR(name_obj, name_text, "brindle");

// A constant tuple with the layout of vl_obj_tuple_t.
template <size_t N>
struct rom_tuple_t {
    vl_obj_base_t base;
    // Nothing ties this to N, so each initialiser below must repeat its item count by hand.
    size_t len;
    vl_rom_obj_t items[N];
};

// These numbers repeat the "3.4.0" in version_obj and have to be changed together with it.
constinit const rom_tuple_t<3> version_info_obj = {
    {&vl_type_tuple}, 3, {VL_ROM_INT(3), VL_ROM_INT(4), VL_ROM_INT(0)}};
constinit const rom_tuple_t<4> impl_version_obj = {
    {&vl_type_tuple},
    4,
    {VL_ROM_INT(BRINDLE_VERSION_MAJOR), VL_ROM_INT(BRINDLE_VERSION_MINOR), VL_ROM_INT(BRINDLE_VERSION_MICRO),
     VL_ROM_QSTR(VL_QSTR_)}};

// The compiled-module format version 6 with sub-version 3.
constexpr vl_int_t SYS_VLB_VERSION = 6 | (3 << 8);
// The sub-version sits in the second byte: 3 * 256 + 6 = 774.
static_assert(SYS_VLB_VERSION == 774);

// ---- sys.implementation: an attribute tuple (name, version, _machine, _vlb) ----------

struct impl_obj_t {
    vl_obj_base_t base;
};

// The order must match the cases of impl_field, because the attribute and print handlers use one
// index for both. The count of 4 is also repeated in the handlers below.
constexpr const char *impl_fields[4] = {"name", "version", "_machine", "_vlb"};

vl_obj_t impl_field(size_t i) {
    switch (i) {
        case 0:
            return vl_obj_from_ptr(&name_obj);
        case 1:
            return vl_obj_from_ptr(&impl_version_obj);
        case 2:
            return vl_obj_from_ptr(&machine_obj);
        default:
            return vl_obj_new_small_int(SYS_VLB_VERSION);
    }
}

void impl_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    (void)self_in;
    // A null dest[0] on entry asks for a load. Anything else is a store or delete, and leaving
    // dest untouched refuses it.
    if (dest[0] != VL_OBJ_NULL) {
        return; // read-only
    }
    const char *name = qstr_str(attr);
    for (size_t i = 0; i < 4; i++) {
        if (strcmp(name, impl_fields[i]) == 0) {
            // Filling dest[0] is the answer; an unknown name falls out of the loop and leaves it
            // null, which means not found.
            dest[0] = impl_field(i);
            return;
        }
    }
}

void impl_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    (void)self_in;
    (void)kind;
    vl_print_str(print, "(");
    for (size_t i = 0; i < 4; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%s=", impl_fields[i]);
        vl_obj_print_helper(print, impl_field(i), PRINT_REPR);
    }
    vl_print_str(print, ")");
}

vl_obj_t impl_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    (void)self_in;
    // Only the sentinel asks for a read; a store or delete gets null, meaning the operation is not
    // supported.
    if (value != VL_OBJ_SENTINEL) {
        return VL_OBJ_NULL;
    }
    // impl_field does no range check and would answer any stray index with the last field, so the
    // index has to be resolved against the length 4 here.
    size_t i = vl_get_index(&vl_type_tuple, 4, index, false);
    return impl_field(i);
}

vl_obj_t impl_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    (void)self_in;
    if (op == VL_UNARY_OP_LEN) {
        return vl_obj_new_small_int(4);
    }
    if (op == VL_UNARY_OP_BOOL) {
        return vl_const_true;
    }
    return VL_OBJ_NULL;
}

// The type carries the name tuple but is a separate type object, so a comparison with
// vl_type_tuple does not match it.
VL_DEFINE_CONST_OBJ_TYPE(impl_type, VL_QSTR_tuple, VL_TYPE_FLAG_NONE, print, impl_print, attr, impl_attr, subscr,
                         impl_subscr, unary_op, impl_unary_op);
constinit const impl_obj_t impl_obj = {{&impl_type}};

// ---- The module ------------------------------------------------------------------------

constinit const vl_rom_map_elem_t sys_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_sys)},
    {VL_ROM_QSTR(VL_QSTR_version), VL_ROM_PTR(&version_obj)},
    {VL_ROM_QSTR(VL_QSTR_version_info), VL_ROM_PTR(&version_info_obj)},
    {VL_ROM_QSTR(VL_QSTR_implementation), VL_ROM_PTR(&impl_obj)},
    {VL_ROM_QSTR(VL_QSTR_platform), VL_ROM_PTR(&platform_obj)},
    {VL_ROM_QSTR(VL_QSTR_byteorder), VL_ROM_QSTR(VL_QSTR_little)},
    {VL_ROM_QSTR(VL_QSTR_exit), VL_ROM_PTR(&vl_sys_exit_obj)},
};
VL_DEFINE_CONST_DICT(sys_globals, sys_globals_table);

// The console streams (constant objects of the console layer).
vl_obj_t sys_stdin = vl_obj_from_ptr(&vl_sys_stdin_obj);
vl_obj_t sys_stdout = vl_obj_from_ptr(&vl_sys_stdout_obj);
vl_obj_t sys_stderr = vl_obj_from_ptr(&vl_sys_stderr_obj);

void sys_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    (void)self_in;
    if (dest[0] == VL_OBJ_NULL) {
        switch (attr) {
            case VL_QSTR_argv:
                // This is read from the interpreter state on each access, so a script sees the
                // current object.
                dest[0] = VL_STATE_VM(vl_sys_argv_obj);
                return;
            case VL_QSTR_modules:
                dest[0] = VL_STATE_VM(vl_loaded_modules_dict);
                return;
            case VL_QSTR_path:
                dest[0] = VL_STATE_VM(sys_mutable)[0];
                return;
            case VL_QSTR_maxsize:
                // The value is 2^31 - 1 on every build, whatever the width of its machine word.
                dest[0] = vl_obj_new_int_from_ll(2147483647LL);
                return;
            case VL_QSTR_stdin:
                dest[0] = sys_stdin;
                return;
            case VL_QSTR_stdout:
                dest[0] = sys_stdout;
                return;
            case VL_QSTR_stderr:
                dest[0] = sys_stderr;
                return;
            case VL_QSTR___dict__:
                // This is the constant table itself, so names answered by this switch, such as
                // argv and path, do not appear in it.
                dest[0] = vl_obj_from_ptr(&sys_globals);
                return;
            default:
                break;
        }
        // The cast is needed only because the lookup takes a non-const map; the mode is a plain
        // lookup, which adds nothing to the constant table.
        vl_map_elem_t *e = vl_map_lookup(const_cast<vl_map_t *>(&sys_globals.map), vl_obj_new_qstr(attr), VL_MAP_LOOKUP);
        if (e != nullptr) {
            dest[0] = e->value;
        }
        return;
    }
    // Only sys.path may be replaced.
    if (attr == VL_QSTR_path && dest[1] != VL_OBJ_NULL) {
        // A null dest[1] would mean a delete, so `del sys.path` is refused. Clearing dest[0]
        // reports the store as done; for other names it stays set and the store fails.
        VL_STATE_VM(sys_mutable)[0] = dest[1];
        dest[0] = VL_OBJ_NULL;
    }
}

} // namespace

VL_DEFINE_CONST_MODULE(vl_module_sys, sys_globals);

void vl_sys_attr(vl_obj_t module, qstr attr, vl_obj_t *dest) {
    sys_attr(module, attr, dest);
}

// All three are replaced together, and only later attribute loads see the change; a stream object
// that a script already holds stays the same.
void vl_sys_set_stdio(vl_obj_t in, vl_obj_t out, vl_obj_t err) {
    sys_stdin = in;
    sys_stdout = out;
    sys_stderr = err;
}
