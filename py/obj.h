// Object handles and type records.
//
// Every Python value is one word, the handle `vl_obj_t`. Small integers, interned strings,
// floats and None/False/True live inside the word; every other value is a pointer to an
// object whose first word is its type record. On the x86-64 build the handle is pointer
// sized and the non-pointer encodings use its low 32 bits (the upper half is zero).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "py/message.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/vlconfig.h"

// One word per Python value. The encodings live in the low 32 bits on every build.
typedef uintptr_t vl_obj_t;

// The board's floats are single precision.
typedef float vl_float_t;

struct vl_obj_type_t;
struct vl_obj_dict_t;
struct vl_map_t;

// ---- Handle encoding -------------------------------------------------------------------
//
//   h & 1 == 1                 small integer: value = h >> 1 (arithmetic), 31 bits
//   h & 3 == 0                 pointer to an object (4-byte aligned)
//   h & 0xff80000f == 0x6      interned string: id = h >> 4
//   h & 0xff80000f == 0xe      immediate: h >> 4 = 0 None, 1 False, 3 True
//   otherwise (h & 3 == 2)     30-bit float

// The null handle (no object, end of iteration, not found, unsupported) and the sentinel
// handle (subscr load / attr store or delete). Neither denotes an object.
inline constexpr vl_obj_t VL_OBJ_NULL = 0;
inline constexpr vl_obj_t VL_OBJ_SENTINEL = 4;

inline constexpr vl_obj_t vl_const_none = 0x0e;
inline constexpr vl_obj_t vl_const_false = 0x1e;
inline constexpr vl_obj_t vl_const_true = 0x3e;

inline constexpr vl_int_t VL_SMALL_INT_MIN = -(vl_int_t(1) << 30);
inline constexpr vl_int_t VL_SMALL_INT_MAX = (vl_int_t(1) << 30) - 1;

// The low 32 bits of a handle, where the non-pointer encodings live.
constexpr uint32_t vl_obj_word32(vl_obj_t o) {
    return uint32_t(o);
}

constexpr bool vl_obj_is_small_int(vl_obj_t o) {
    return (o & 1) != 0;
}
constexpr bool vl_obj_is_obj(vl_obj_t o) {
    return (o & 3) == 0;
}
constexpr bool vl_obj_is_qstr(vl_obj_t o) {
    return (vl_obj_word32(o) & 0xff80000fu) == 0x6 && (o >> 31 >> 1) == 0;
}
constexpr bool vl_obj_is_immediate(vl_obj_t o) {
    return (vl_obj_word32(o) & 0xff80000fu) == 0xe && (o >> 31 >> 1) == 0;
}
constexpr bool vl_obj_is_float(vl_obj_t o) {
    return (o & 3) == 2 && (vl_obj_word32(o) & 0xff800007u) != 6;
}

// True when n fits the 31-bit small-integer range.
constexpr bool vl_small_int_fits(int64_t n) {
    return n >= VL_SMALL_INT_MIN && n <= VL_SMALL_INT_MAX;
}
constexpr vl_int_t vl_obj_small_int_value(vl_obj_t o) {
    return vl_int_t(vl_obj_word32(o)) >> 1;
}
// n must fit (vl_small_int_fits).
constexpr vl_obj_t vl_obj_new_small_int(vl_int_t n) {
    return vl_obj_t((uint32_t(n) << 1) | 1u);
}

constexpr qstr vl_obj_qstr_value(vl_obj_t o) {
    return qstr(vl_obj_word32(o) >> 4);
}
constexpr vl_obj_t vl_obj_new_qstr(qstr q) {
    return vl_obj_t((uint32_t(q) << 4) | 6u);
}

constexpr vl_obj_t vl_obj_new_immediate(uint32_t v) {
    return vl_obj_t((v << 4) | 0xeu);
}
constexpr uint32_t vl_obj_immediate_value(vl_obj_t o) {
    return vl_obj_word32(o) >> 4;
}

constexpr vl_obj_t vl_obj_new_bool(bool b) {
    return b ? vl_const_true : vl_const_false;
}

// 30-bit floats: the two lowest mantissa bits are dropped on encoding and refilled with a
// copy of mantissa bits 2 and 3 on decoding; every NaN becomes one canonical handle.
inline constexpr vl_obj_t VL_FLOAT_NAN_HANDLE = 0x00400002;

constexpr vl_obj_t vl_obj_new_float(vl_float_t f) {
    if (f != f) {
        return VL_FLOAT_NAN_HANDLE;
    }
    uint32_t u = std::bit_cast<uint32_t>(f);
    return vl_obj_t(((u & ~3u) | 2u) + 0x80800000u);
}
constexpr vl_float_t vl_obj_float_value(vl_obj_t o) {
    uint32_t t = (vl_obj_word32(o) + 0x7f800000u) & ~3u;
    uint32_t u = t | ((t >> 2) & 3u);
    return std::bit_cast<vl_float_t>(u);
}

// Pointers and handles. A run-time conversion; constant tables use vl_rom_obj_t below.
inline vl_obj_t vl_obj_from_ptr(const void *p) {
    return reinterpret_cast<vl_obj_t>(p);
}
template <typename T = void>
inline T *vl_obj_to_ptr(vl_obj_t o) {
    return reinterpret_cast<T *>(o);
}
#define VL_OBJ_FROM_PTR(p) (vl_obj_from_ptr(p))
#define VL_OBJ_TO_PTR(o) (vl_obj_to_ptr<void>(o))
#define VL_OBJ_TO_PTR_T(T, o) (vl_obj_to_ptr<T>(o))

static_assert(vl_obj_is_small_int(vl_obj_new_small_int(VL_SMALL_INT_MAX)));
static_assert(vl_obj_small_int_value(vl_obj_new_small_int(VL_SMALL_INT_MIN)) == VL_SMALL_INT_MIN);
static_assert(vl_obj_is_qstr(vl_obj_new_qstr(0xffff)));
static_assert(vl_obj_is_immediate(vl_const_none) && vl_obj_is_immediate(vl_const_true));
static_assert(!vl_obj_is_qstr(vl_const_false) && !vl_obj_is_float(vl_const_true));
static_assert(vl_obj_is_float(VL_FLOAT_NAN_HANDLE) && vl_obj_is_float(vl_obj_new_float(1.0f)));
static_assert(vl_obj_float_value(vl_obj_new_float(0.5f)) == 0.5f);

// ---- Constant handles for tables in flash ----------------------------------------------
//
// A word that is either a pointer or an encoded handle, constructible in constant
// expressions (an address cannot become an integer there). It has the layout of
// vl_obj_t; read it with .obj().
struct vl_rom_obj_t {
    union {
        vl_obj_t u;
        const void *p;
    };
    constexpr vl_rom_obj_t() : u(0) {}
    explicit constexpr vl_rom_obj_t(vl_obj_t v) : u(v) {}
    explicit constexpr vl_rom_obj_t(const void *ptr) : p(ptr) {}
    vl_obj_t obj() const {
        return u;
    }
};
static_assert(sizeof(vl_rom_obj_t) == sizeof(vl_obj_t));

#define VL_ROM_NONE (vl_rom_obj_t(vl_const_none))
#define VL_ROM_FALSE (vl_rom_obj_t(vl_const_false))
#define VL_ROM_TRUE (vl_rom_obj_t(vl_const_true))
#define VL_ROM_INT(n) (vl_rom_obj_t(vl_obj_new_small_int(n)))
#define VL_ROM_QSTR(q) (vl_rom_obj_t(vl_obj_new_qstr(q)))
#define VL_ROM_PTR(p) (vl_rom_obj_t(static_cast<const void *>(p)))
#define VL_ROM_FLOAT(f) (vl_rom_obj_t(vl_obj_new_float(f)))

// ---- Object header ---------------------------------------------------------------------

struct vl_obj_base_t {
    const vl_obj_type_t *type;
};

// ---- Operation codes -------------------------------------------------------------------

enum vl_unary_op_t : uint8_t {
    VL_UNARY_OP_POSITIVE = 0,
    VL_UNARY_OP_NEGATIVE = 1,
    VL_UNARY_OP_INVERT = 2,
    VL_UNARY_OP_NOT = 3,
    VL_UNARY_OP_BOOL = 4,  // result is True or False
    VL_UNARY_OP_LEN = 5,   // result is a small integer
    VL_UNARY_OP_HASH = 6,  // result is a small integer
    VL_UNARY_OP_ABS = 7,
    VL_UNARY_OP_INT_MAYBE = 8,
    VL_UNARY_OP_FLOAT_MAYBE = 9,
    VL_UNARY_OP_COMPLEX_MAYBE = 10,
    VL_UNARY_OP_SIZEOF = 11,
    VL_UNARY_OP_NUM = 12,
};

enum vl_binary_op_t : uint8_t {
    // Comparisons.
    VL_BINARY_OP_LESS = 0,
    VL_BINARY_OP_MORE = 1,
    VL_BINARY_OP_EQUAL = 2,
    VL_BINARY_OP_LESS_EQUAL = 3,
    VL_BINARY_OP_MORE_EQUAL = 4,
    VL_BINARY_OP_NOT_EQUAL = 5,
    VL_BINARY_OP_IN = 6,
    VL_BINARY_OP_IS = 7,
    VL_BINARY_OP_EXCEPTION_MATCH = 8,

    // In-place arithmetic: plain code - 13.
    VL_BINARY_OP_INPLACE_OR = 9,
    VL_BINARY_OP_INPLACE_XOR = 10,
    VL_BINARY_OP_INPLACE_AND = 11,
    VL_BINARY_OP_INPLACE_LSHIFT = 12,
    VL_BINARY_OP_INPLACE_RSHIFT = 13,
    VL_BINARY_OP_INPLACE_ADD = 14,
    VL_BINARY_OP_INPLACE_SUBTRACT = 15,
    VL_BINARY_OP_INPLACE_MULTIPLY = 16,
    VL_BINARY_OP_INPLACE_MAT_MULTIPLY = 17,
    VL_BINARY_OP_INPLACE_FLOOR_DIVIDE = 18,
    VL_BINARY_OP_INPLACE_TRUE_DIVIDE = 19,
    VL_BINARY_OP_INPLACE_MODULO = 20,
    VL_BINARY_OP_INPLACE_POWER = 21,

    // Plain arithmetic.
    VL_BINARY_OP_OR = 22,
    VL_BINARY_OP_XOR = 23,
    VL_BINARY_OP_AND = 24,
    VL_BINARY_OP_LSHIFT = 25,
    VL_BINARY_OP_RSHIFT = 26,
    VL_BINARY_OP_ADD = 27,
    VL_BINARY_OP_SUBTRACT = 28,
    VL_BINARY_OP_MULTIPLY = 29,
    VL_BINARY_OP_MAT_MULTIPLY = 30,
    VL_BINARY_OP_FLOOR_DIVIDE = 31,
    VL_BINARY_OP_TRUE_DIVIDE = 32,
    VL_BINARY_OP_MODULO = 33,
    VL_BINARY_OP_POWER = 34,

    VL_BINARY_OP_DIVMOD = 35,
    VL_BINARY_OP_CONTAINS = 36, // asked of the container, which is on the left

    // Reverse arithmetic: plain code + 15.
    VL_BINARY_OP_REVERSE_OR = 37,
    VL_BINARY_OP_REVERSE_XOR = 38,
    VL_BINARY_OP_REVERSE_AND = 39,
    VL_BINARY_OP_REVERSE_LSHIFT = 40,
    VL_BINARY_OP_REVERSE_RSHIFT = 41,
    VL_BINARY_OP_REVERSE_ADD = 42,
    VL_BINARY_OP_REVERSE_SUBTRACT = 43,
    VL_BINARY_OP_REVERSE_MULTIPLY = 44,
    VL_BINARY_OP_REVERSE_MAT_MULTIPLY = 45,
    VL_BINARY_OP_REVERSE_FLOOR_DIVIDE = 46,
    VL_BINARY_OP_REVERSE_TRUE_DIVIDE = 47,
    VL_BINARY_OP_REVERSE_MODULO = 48,
    VL_BINARY_OP_REVERSE_POWER = 49,

    VL_BINARY_OP_NOT_IN = 50,
    VL_BINARY_OP_IS_NOT = 51,
    VL_BINARY_OP_NUM = 52,
};

inline constexpr int VL_BINARY_OP_INPLACE_OFFSET = VL_BINARY_OP_OR - VL_BINARY_OP_INPLACE_OR;  // 13
inline constexpr int VL_BINARY_OP_REVERSE_OFFSET = VL_BINARY_OP_REVERSE_OR - VL_BINARY_OP_OR;  // 15
static_assert(VL_BINARY_OP_INPLACE_OFFSET == 13 && VL_BINARY_OP_REVERSE_OFFSET == 15);
static_assert(VL_BINARY_OP_REVERSE_POWER - VL_BINARY_OP_POWER == 15);

// ---- Protocol records ------------------------------------------------------------------

// Buffer request flags.
enum : vl_uint_t {
    VL_BUFFER_READ = 1,
    VL_BUFFER_WRITE = 2,
    VL_BUFFER_RW = VL_BUFFER_READ | VL_BUFFER_WRITE,
    VL_BUFFER_RAISE_IF_UNSUPPORTED = 4,
};

struct vl_buffer_info_t {
    void *buf;
    size_t len;
    int typecode; // array type code of one element, 'B' for plain bytes
};

// The all-ones error result of the stream operations.
inline constexpr vl_uint_t VL_STREAM_ERROR = vl_uint_t(-1);

// Stream ioctl requests used by the core.
enum : vl_uint_t {
    VL_STREAM_FLUSH = 1,
    VL_STREAM_SEEK = 2,
    VL_STREAM_CLOSE = 4,
    VL_STREAM_POLL = 3,
    VL_STREAM_TIMEOUT = 5,
    VL_STREAM_GET_OPTS = 6,
    VL_STREAM_SET_OPTS = 7,
    VL_STREAM_GET_DATA_OPTS = 8,
    VL_STREAM_SET_DATA_OPTS = 9,
    VL_STREAM_GET_FILENO = 10,
};

// Argument of VL_STREAM_SEEK: in the offset and whence, out the new position.
struct vl_stream_seek_t {
    int64_t offset;
    int whence;
};

struct vl_stream_p_t {
    uint16_t name; // 0: the stream protocol
    // Bytes read/written, or VL_STREAM_ERROR with an errno value in *errcode.
    vl_uint_t (*read)(vl_obj_t obj, void *buf, vl_uint_t size, int *errcode);
    vl_uint_t (*write)(vl_obj_t obj, const void *buf, vl_uint_t size, int *errcode);
    vl_uint_t (*ioctl)(vl_obj_t obj, vl_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// A named protocol record starts with the interned-string id of its name.
struct vl_proto_base_t {
    uint16_t name;
};

// Scratch space a caller gives getiter so that small iterators need no allocation.
struct vl_obj_iter_buf_t {
    vl_obj_base_t base;
    vl_obj_t buf[3];
};

typedef vl_obj_t (*vl_getiter_fun_t)(vl_obj_t self, vl_obj_iter_buf_t *iter_buf);
typedef vl_obj_t (*vl_iternext_fun_t)(vl_obj_t self);

struct vl_getiter_iternext_custom_t {
    vl_getiter_fun_t getiter;
    vl_iternext_fun_t iternext;
};

// ---- Slot functions --------------------------------------------------------------------

typedef vl_obj_t (*vl_make_new_fun_t)(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
typedef void (*vl_print_fun_t)(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind);
typedef vl_obj_t (*vl_call_fun_t)(vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args);
typedef vl_obj_t (*vl_unary_op_fun_t)(vl_unary_op_t op, vl_obj_t self);
typedef vl_obj_t (*vl_binary_op_fun_t)(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);
typedef void (*vl_attr_fun_t)(vl_obj_t self, qstr attr, vl_obj_t *dest);
typedef vl_obj_t (*vl_subscr_fun_t)(vl_obj_t self, vl_obj_t index, vl_obj_t value);
typedef int (*vl_buffer_fun_t)(vl_obj_t self, vl_buffer_info_t *bufinfo, vl_uint_t flags);

// One packed slot of a type record.
union vl_type_slot_t {
    vl_make_new_fun_t make_new;
    vl_print_fun_t print;
    vl_call_fun_t call;
    vl_unary_op_fun_t unary_op;
    vl_binary_op_fun_t binary_op;
    vl_attr_fun_t attr;
    vl_subscr_fun_t subscr;
    vl_getiter_fun_t iter; // VL_TYPE_ITER_GETITER
    vl_iternext_fun_t iternext; // VL_TYPE_ITER_SELF
    const vl_getiter_iternext_custom_t *iter_custom; // VL_TYPE_ITER_PAIR
    vl_buffer_fun_t buffer;
    const void *protocol;
    const void *parent; // a type record, or a tuple of them
    vl_obj_dict_t *locals_dict;
    const void *any;
};
static_assert(sizeof(vl_type_slot_t) == sizeof(void *));

// ---- Type flags ------------------------------------------------------------------------

enum : uint16_t {
    VL_TYPE_FLAG_NONE = 0x0000,
    VL_TYPE_FLAG_HAS_SUBCLASSES = 0x0001,
    VL_TYPE_FLAG_SPECIAL_ACCESSORS = 0x0002,
    VL_TYPE_FLAG_EQ_IRREFLEXIVE = 0x0004,
    VL_TYPE_FLAG_EQ_ANY_TYPE = 0x0008,
    VL_TYPE_FLAG_EQ_OWN_NE = 0x0010,
    VL_TYPE_FLAG_METHOD_BINDING = 0x0020,
    VL_TYPE_FLAG_NATIVE_FUNCTION = 0x0040,
    VL_TYPE_FLAG_ITER_MASK = 0x0180,
    VL_TYPE_ITER_GETITER = 0x0000,
    VL_TYPE_ITER_SELF = 0x0080,
    VL_TYPE_ITER_PAIR = 0x0100,
    VL_TYPE_ITER_STREAM = 0x0180,
    VL_TYPE_FLAG_PYTHON_CLASS = 0x0200,
    VL_TYPE_FLAG_STACK_SLICE_OK = 0x0400,
    VL_TYPE_FLAG_JSON_OK = 0x0800,
};

// ---- Type record -----------------------------------------------------------------------
//
// A 16-bit flag word, a 16-bit name, one index byte per possible slot (0: absent, k: the
// slot is slots[k - 1]) and then only the slots the type has, packed in declaration order.

struct vl_obj_type_t {
    vl_obj_base_t base; // the type of a type is `type`
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    vl_type_slot_t slots[];
};

inline constexpr size_t VL_TYPE_NUM_SLOTS = 12;

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vl_obj_type_t) == 20, "board type record header: 20 bytes");
#endif

// Slot access: one byte load and one indexed load.
#define VL_OBJ_TYPE_HAS_SLOT(t, slot) ((t)->slot_index_##slot != 0)
#define VL_OBJ_TYPE_GET_SLOT(t, slot) ((t)->slots[(t)->slot_index_##slot - 1].slot)
#define VL_OBJ_TYPE_GET_SLOT_OR_NULL(t, slot) \
    (VL_OBJ_TYPE_HAS_SLOT(t, slot) ? VL_OBJ_TYPE_GET_SLOT(t, slot) : nullptr)
// Reading the iter slot as its other forms.
#define VL_OBJ_TYPE_GET_SLOT_AS(t, slot, member) ((t)->slots[(t)->slot_index_##slot - 1].member)
// Setting a slot of a type record built at run time (a Python class): `pos` is the
// 0-based position in `slots` the caller reserved for it.
#define VL_OBJ_TYPE_SET_SLOT(t, slot, value, pos)      \
    do {                                               \
        (t)->slot_index_##slot = uint8_t((pos) + 1);   \
        (t)->slots[(pos)].slot = (value);              \
    } while (0)

inline constexpr unsigned vl_type_iter_kind(const vl_obj_type_t *t) {
    return t->flags & VL_TYPE_FLAG_ITER_MASK;
}

// Building constant type records:
//
//   VL_DEFINE_CONST_OBJ_TYPE(vl_type_thing, VL_QSTR_thing, VL_TYPE_FLAG_NONE,
//       make_new, thing_make_new,
//       print, thing_print,
//       locals_dict, &thing_locals_dict);
//
// Slots are given as name/value pairs in any order; each value is checked against the
// slot's function type at compile time, and the index bytes are computed from the order.
namespace vl_type_detail {
enum slot_kind : int {
    k_make_new = 1,
    k_print,
    k_call,
    k_unary_op,
    k_binary_op,
    k_attr,
    k_subscr,
    k_iter,
    k_buffer,
    k_protocol,
    k_parent,
    k_locals_dict,
};
void duplicate_slot_in_type_record(); // never defined: naming a slot twice fails to build
template <typename... K>
consteval uint8_t slot_index(int want, int, K... kinds) {
    uint8_t found = 0;
    uint8_t pos = 0;
    int list[] = {0, int(kinds)...};
    for (size_t i = 1; i < sizeof(list) / sizeof(list[0]); i++) {
        pos++;
        if (list[i] == want) {
            if (found != 0) {
                duplicate_slot_in_type_record();
            }
            found = pos;
        }
    }
    return found;
}
constexpr vl_type_slot_t mk_make_new(vl_make_new_fun_t f) { vl_type_slot_t s{}; s.make_new = f; return s; }
constexpr vl_type_slot_t mk_print(vl_print_fun_t f) { vl_type_slot_t s{}; s.print = f; return s; }
constexpr vl_type_slot_t mk_call(vl_call_fun_t f) { vl_type_slot_t s{}; s.call = f; return s; }
constexpr vl_type_slot_t mk_unary_op(vl_unary_op_fun_t f) { vl_type_slot_t s{}; s.unary_op = f; return s; }
constexpr vl_type_slot_t mk_binary_op(vl_binary_op_fun_t f) { vl_type_slot_t s{}; s.binary_op = f; return s; }
constexpr vl_type_slot_t mk_attr(vl_attr_fun_t f) { vl_type_slot_t s{}; s.attr = f; return s; }
constexpr vl_type_slot_t mk_subscr(vl_subscr_fun_t f) { vl_type_slot_t s{}; s.subscr = f; return s; }
constexpr vl_type_slot_t mk_iter(vl_getiter_fun_t f) { vl_type_slot_t s{}; s.iter = f; return s; }
constexpr vl_type_slot_t mk_iter(vl_iternext_fun_t f) { vl_type_slot_t s{}; s.iternext = f; return s; }
constexpr vl_type_slot_t mk_iter(const vl_getiter_iternext_custom_t *f) { vl_type_slot_t s{}; s.iter_custom = f; return s; }
constexpr vl_type_slot_t mk_buffer(vl_buffer_fun_t f) { vl_type_slot_t s{}; s.buffer = f; return s; }
constexpr vl_type_slot_t mk_protocol(const void *p) { vl_type_slot_t s{}; s.protocol = p; return s; }
constexpr vl_type_slot_t mk_parent(const void *p) { vl_type_slot_t s{}; s.parent = p; return s; }
constexpr vl_type_slot_t mk_locals_dict(const vl_obj_dict_t *d) {
    vl_type_slot_t s{};
    s.locals_dict = const_cast<vl_obj_dict_t *>(d);
    return s;
}
} // namespace vl_type_detail

#define VL_PP_CAT_(a, b) a##b
#define VL_PP_CAT(a, b) VL_PP_CAT_(a, b)
#define VL_PP_NARG_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, \
                    _19, _20, _21, _22, _23, _24, N, ...)                                            \
    N
#define VL_PP_NARG(...) \
    VL_PP_NARG_(__VA_ARGS__, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define VL_PP_PAIRS_0(M)
#define VL_PP_PAIRS_2(M, a, b) M(a, b)
#define VL_PP_PAIRS_4(M, a, b, ...) M(a, b) VL_PP_PAIRS_2(M, __VA_ARGS__)
#define VL_PP_PAIRS_6(M, a, b, ...) M(a, b) VL_PP_PAIRS_4(M, __VA_ARGS__)
#define VL_PP_PAIRS_8(M, a, b, ...) M(a, b) VL_PP_PAIRS_6(M, __VA_ARGS__)
#define VL_PP_PAIRS_10(M, a, b, ...) M(a, b) VL_PP_PAIRS_8(M, __VA_ARGS__)
#define VL_PP_PAIRS_12(M, a, b, ...) M(a, b) VL_PP_PAIRS_10(M, __VA_ARGS__)
#define VL_PP_PAIRS_14(M, a, b, ...) M(a, b) VL_PP_PAIRS_12(M, __VA_ARGS__)
#define VL_PP_PAIRS_16(M, a, b, ...) M(a, b) VL_PP_PAIRS_14(M, __VA_ARGS__)
#define VL_PP_PAIRS_18(M, a, b, ...) M(a, b) VL_PP_PAIRS_16(M, __VA_ARGS__)
#define VL_PP_PAIRS_20(M, a, b, ...) M(a, b) VL_PP_PAIRS_18(M, __VA_ARGS__)
#define VL_PP_PAIRS_22(M, a, b, ...) M(a, b) VL_PP_PAIRS_20(M, __VA_ARGS__)
#define VL_PP_PAIRS_24(M, a, b, ...) M(a, b) VL_PP_PAIRS_22(M, __VA_ARGS__)
#define VL_PP_PAIRS(M, ...) VL_PP_CAT(VL_PP_PAIRS_, VL_PP_NARG(__VA_ARGS__))(M, __VA_ARGS__)

#define VL_TYPE_SLOT_KIND_(slot, value) , ::vl_type_detail::k_##slot
#define VL_TYPE_SLOT_VALUE_(slot, value) ::vl_type_detail::mk_##slot(value),
#define VL_TYPE_SLOT_INDEX_(kind, ...) \
    ::vl_type_detail::slot_index(::vl_type_detail::kind, 0 VL_PP_PAIRS(VL_TYPE_SLOT_KIND_, __VA_ARGS__))

// The record initialiser; usable wherever a constant vl_obj_type_t is defined.
#define VL_TYPE_RECORD_INIT(type_name, type_flags, ...)                 \
    {                                                                   \
        {&vl_type_type}, uint16_t(type_flags), uint16_t(type_name),     \
            VL_TYPE_SLOT_INDEX_(k_make_new, __VA_ARGS__),               \
            VL_TYPE_SLOT_INDEX_(k_print, __VA_ARGS__),                  \
            VL_TYPE_SLOT_INDEX_(k_call, __VA_ARGS__),                   \
            VL_TYPE_SLOT_INDEX_(k_unary_op, __VA_ARGS__),               \
            VL_TYPE_SLOT_INDEX_(k_binary_op, __VA_ARGS__),              \
            VL_TYPE_SLOT_INDEX_(k_attr, __VA_ARGS__),                   \
            VL_TYPE_SLOT_INDEX_(k_subscr, __VA_ARGS__),                 \
            VL_TYPE_SLOT_INDEX_(k_iter, __VA_ARGS__),                   \
            VL_TYPE_SLOT_INDEX_(k_buffer, __VA_ARGS__),                 \
            VL_TYPE_SLOT_INDEX_(k_protocol, __VA_ARGS__),               \
            VL_TYPE_SLOT_INDEX_(k_parent, __VA_ARGS__),                 \
            VL_TYPE_SLOT_INDEX_(k_locals_dict, __VA_ARGS__),            \
        {                                                               \
            VL_PP_PAIRS(VL_TYPE_SLOT_VALUE_, __VA_ARGS__)               \
        }                                                               \
    }

// Defines a constant type record (external linkage when declared extern before).
#define VL_DEFINE_CONST_OBJ_TYPE(var, type_name, type_flags, ...) \
    constinit const vl_obj_type_t var = VL_TYPE_RECORD_INIT(type_name, type_flags, __VA_ARGS__)

// A type record with no slots at all.
#define VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(var, type_name, type_flags) \
    constinit const vl_obj_type_t var = {{&vl_type_type}, uint16_t(type_flags), uint16_t(type_name), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}}

// ---- Maps (the data; operations in py/map.h) -------------------------------------------

struct vl_map_elem_t {
    vl_obj_t key;
    vl_obj_t value;
};

// A constant table entry: an interned-string key and any constant handle.
struct vl_rom_map_elem_t {
    vl_rom_obj_t key;
    vl_rom_obj_t value;
};
static_assert(sizeof(vl_rom_map_elem_t) == sizeof(vl_map_elem_t));

struct vl_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;   // read-only table: nothing is added or removed
    size_t is_ordered : 1; // entries in slots 0..used-1 in insertion order, scanned linearly
    size_t used : (8 * sizeof(size_t) - 3);
    size_t alloc;
    union {
        vl_map_elem_t *table;
        const vl_rom_map_elem_t *rom_table; // for constant maps; same layout
    };
};

struct vl_obj_dict_t {
    vl_obj_base_t base;
    vl_map_t map;
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vl_map_t) == 12, "the board's map record: 12 bytes");
static_assert(sizeof(vl_obj_dict_t) == 16, "a dict object is one 16-byte block");
#endif

extern const vl_obj_type_t vl_type_dict;
extern const vl_obj_type_t vl_type_ordereddict;

// A constant dict over a constant table (the locals of a native type, a native module's
// globals): fixed, ordered, all keys interned strings.
#define VL_DEFINE_CONST_MAP_FROM_TABLE_(table)                                            \
    {1, 1, 1, sizeof(table) / sizeof(table[0]), sizeof(table) / sizeof(table[0]), {.rom_table = table}}
#define VL_DEFINE_CONST_DICT(var, table) \
    constinit const vl_obj_dict_t var = {{&vl_type_dict}, VL_DEFINE_CONST_MAP_FROM_TABLE_(table)}
#define VL_DEFINE_CONST_MAP(var, table) constinit const vl_map_t var = VL_DEFINE_CONST_MAP_FROM_TABLE_(table)

// ---- Native functions ------------------------------------------------------------------

typedef vl_obj_t (*vl_fun_0_t)();
typedef vl_obj_t (*vl_fun_1_t)(vl_obj_t);
typedef vl_obj_t (*vl_fun_2_t)(vl_obj_t, vl_obj_t);
typedef vl_obj_t (*vl_fun_3_t)(vl_obj_t, vl_obj_t, vl_obj_t);
typedef vl_obj_t (*vl_fun_var_t)(size_t n_args, const vl_obj_t *args);
// Keyword form: `kw_args` is a fixed map over the (name, value) pairs of the call.
typedef vl_obj_t (*vl_fun_kw_t)(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args);

struct vl_obj_fun_builtin_fixed_t {
    vl_obj_base_t base;
    union {
        vl_fun_0_t _0;
        vl_fun_1_t _1;
        vl_fun_2_t _2;
        vl_fun_3_t _3;
    } fun;
};

struct vl_obj_fun_builtin_var_t {
    vl_obj_base_t base;
    uint32_t sig; // (n_args_min << 17) | (n_args_max << 1) | takes_kw
    union {
        vl_fun_var_t var;
        vl_fun_kw_t kw;
    } fun;
};

inline constexpr size_t VL_OBJ_FUN_ARGS_MAX = 0xffff; // n_args_max of "no upper limit"

constexpr uint32_t vl_fun_sig(size_t n_args_min, size_t n_args_max, bool takes_kw) {
    return uint32_t((n_args_min << 17) | (n_args_max << 1) | (takes_kw ? 1 : 0));
}
constexpr size_t vl_fun_sig_min(uint32_t sig) {
    return sig >> 17;
}
constexpr size_t vl_fun_sig_max(uint32_t sig) {
    return (sig >> 1) & 0xffff;
}
constexpr bool vl_fun_sig_takes_kw(uint32_t sig) {
    return sig & 1;
}

extern const vl_obj_type_t vl_type_fun_builtin_0;
extern const vl_obj_type_t vl_type_fun_builtin_1;
extern const vl_obj_type_t vl_type_fun_builtin_2;
extern const vl_obj_type_t vl_type_fun_builtin_3;
extern const vl_obj_type_t vl_type_fun_builtin_var;

#define VL_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    constinit const vl_obj_fun_builtin_fixed_t obj_name = {{&vl_type_fun_builtin_0}, {._0 = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    constinit const vl_obj_fun_builtin_fixed_t obj_name = {{&vl_type_fun_builtin_1}, {._1 = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    constinit const vl_obj_fun_builtin_fixed_t obj_name = {{&vl_type_fun_builtin_2}, {._2 = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    constinit const vl_obj_fun_builtin_fixed_t obj_name = {{&vl_type_fun_builtin_3}, {._3 = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                              \
    constinit const vl_obj_fun_builtin_var_t obj_name = {                                        \
        {&vl_type_fun_builtin_var}, vl_fun_sig(n_args_min, VL_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    constinit const vl_obj_fun_builtin_var_t obj_name = {                               \
        {&vl_type_fun_builtin_var}, vl_fun_sig(n_args_min, n_args_max, false), {.var = fun_name}}
#define VL_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                              \
    constinit const vl_obj_fun_builtin_var_t obj_name = {                                       \
        {&vl_type_fun_builtin_var}, vl_fun_sig(n_args_min, VL_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

// ---- Modules, properties, singletons, static class/static methods ----------------------

struct vl_obj_module_t {
    vl_obj_base_t base;
    vl_obj_dict_t *globals;
};
extern const vl_obj_type_t vl_type_module;
#define VL_DEFINE_CONST_MODULE(var, globals_dict) \
    constinit const vl_obj_module_t var = {{&vl_type_module}, const_cast<vl_obj_dict_t *>(&(globals_dict))}

struct vl_obj_property_t {
    vl_obj_base_t base;
    vl_rom_obj_t proxy[3]; // getter, setter, deleter: callables or None
};
extern const vl_obj_type_t vl_type_property;
#define VL_PROPERTY_GETTER(fget) {{&vl_type_property}, {VL_ROM_PTR(fget), VL_ROM_NONE, VL_ROM_NONE}}
#define VL_PROPERTY_GETSET(fget, fset) {{&vl_type_property}, {VL_ROM_PTR(fget), VL_ROM_PTR(fset), VL_ROM_NONE}}
#define VL_DEFINE_CONST_PROP_GET(var, fget) constinit const vl_obj_property_t var = VL_PROPERTY_GETTER(&fget)
#define VL_DEFINE_CONST_PROP_GETSET(var, fget, fset) \
    constinit const vl_obj_property_t var = VL_PROPERTY_GETSET(&fget, &fset)

struct vl_obj_singleton_t {
    vl_obj_base_t base;
    qstr name;
};
extern const vl_obj_type_t vl_type_singleton;
extern const vl_obj_singleton_t vl_const_ellipsis_obj;
extern const vl_obj_singleton_t vl_const_notimplemented_obj;
#define vl_const_ellipsis (vl_obj_from_ptr(&vl_const_ellipsis_obj))
#define vl_const_notimplemented (vl_obj_from_ptr(&vl_const_notimplemented_obj))

// staticmethod / classmethod wrappers (the types live with classes).
struct vl_rom_obj_static_class_method_t {
    vl_obj_base_t base;
    vl_rom_obj_t fun;
};
extern const vl_obj_type_t vl_type_staticmethod;
extern const vl_obj_type_t vl_type_classmethod;
#define VL_DEFINE_CONST_STATICMETHOD_OBJ(var, fun) \
    constinit const vl_rom_obj_static_class_method_t var = {{&vl_type_staticmethod}, VL_ROM_PTR(fun)}
#define VL_DEFINE_CONST_CLASSMETHOD_OBJ(var, fun) \
    constinit const vl_rom_obj_static_class_method_t var = {{&vl_type_classmethod}, VL_ROM_PTR(fun)}

// ---- Strings, tuples, lists (layouts shared by the core) -------------------------------

// str and bytes not held as interned strings.
struct vl_obj_str_t {
    vl_obj_base_t base;
    size_t hash; // 0 when not yet computed
    size_t len;
    const uint8_t *data;
};

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(vl_obj_str_t) == 16, "a str object is one 16-byte block");
#endif

struct vl_obj_tuple_t {
    vl_obj_base_t base;
    size_t len;
    vl_obj_t items[];
};

struct vl_obj_list_t {
    vl_obj_base_t base;
    size_t alloc;
    size_t len;
    vl_obj_t *items;
};

// The shared empty tuple.
struct vl_rom_obj_tuple0_t {
    vl_obj_base_t base;
    size_t len;
};
extern const vl_rom_obj_tuple0_t vl_const_empty_tuple_obj;
#define vl_const_empty_tuple (vl_obj_from_ptr(&vl_const_empty_tuple_obj))

// ---- Built-in types of the core --------------------------------------------------------

extern const vl_obj_type_t vl_type_type;
extern const vl_obj_type_t vl_type_object;
extern const vl_obj_type_t vl_type_NoneType;
extern const vl_obj_type_t vl_type_bool;
extern const vl_obj_type_t vl_type_int;
extern const vl_obj_type_t vl_type_float;
extern const vl_obj_type_t vl_type_str;
extern const vl_obj_type_t vl_type_bytes;
extern const vl_obj_type_t vl_type_tuple;
extern const vl_obj_type_t vl_type_list;
extern const vl_obj_type_t vl_type_dict_view;

// ---- Generic operations ----------------------------------------------------------------

const vl_obj_type_t *vl_obj_get_type(vl_obj_t o);
const char *vl_obj_get_type_str(vl_obj_t o);
qstr vl_obj_get_type_qstr(vl_obj_t o);

inline bool vl_obj_is_type(vl_obj_t o, const vl_obj_type_t *t) {
    return vl_obj_is_obj(o) && o != VL_OBJ_NULL && vl_obj_to_ptr<vl_obj_base_t>(o)->type == t;
}
// A str value: an interned string or an exact `str` object.
inline bool vl_obj_is_str(vl_obj_t o) {
    return vl_obj_is_qstr(o) || vl_obj_is_type(o, &vl_type_str);
}
inline bool vl_obj_is_bool(vl_obj_t o) {
    return o == vl_const_false || o == vl_const_true;
}
// A small integer or an `int` object.
bool vl_obj_is_int(vl_obj_t o);
bool vl_obj_is_integer(vl_obj_t o); // int or bool

void *vl_obj_malloc_helper(size_t num_bytes, const vl_obj_type_t *type);
void *vl_obj_malloc_with_finaliser_helper(size_t num_bytes, const vl_obj_type_t *type);
#define vl_obj_malloc(struct_type, obj_type) \
    (static_cast<struct_type *>(vl_obj_malloc_helper(sizeof(struct_type), (obj_type))))
#define vl_obj_malloc_var(struct_type, var_type, var_num, obj_type)                                         \
    (static_cast<struct_type *>(                                                                            \
        vl_obj_malloc_helper(vl_size_mul_add(sizeof(var_type), (var_num), sizeof(struct_type)), (obj_type))))
#define vl_obj_malloc_with_finaliser(struct_type, obj_type) \
    (static_cast<struct_type *>(vl_obj_malloc_with_finaliser_helper(sizeof(struct_type), (obj_type))))

void vl_obj_print_helper(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind);
void vl_obj_print(vl_obj_t o, vl_print_kind_t kind);
void vl_obj_print_exception(const vl_print_t *print, vl_obj_t exc);
void vl_obj_print_exception_with_limit(const vl_print_t *print, vl_obj_t exc, vl_int_t limit);

bool vl_obj_is_true(vl_obj_t o);
bool vl_obj_is_callable(vl_obj_t o);
bool vl_obj_equal(vl_obj_t a, vl_obj_t b);
vl_obj_t vl_obj_equal_not_equal(vl_binary_op_t op, vl_obj_t a, vl_obj_t b);

bool vl_obj_get_int_maybe(vl_obj_t o, vl_int_t *value);
vl_int_t vl_obj_get_int(vl_obj_t o);
vl_int_t vl_obj_get_int_truncated(vl_obj_t o);
bool vl_obj_get_float_maybe(vl_obj_t o, vl_float_t *value);
vl_float_t vl_obj_get_float(vl_obj_t o);
bool vl_obj_get_complex_maybe(vl_obj_t o, vl_float_t *real, vl_float_t *imag);
void vl_obj_get_complex(vl_obj_t o, vl_float_t *real, vl_float_t *imag);
// How complex values (complex objects, the unary op COMPLEX_MAYBE) give their parts; set
// by the complex type.
typedef bool (*vl_complex_getter_t)(vl_obj_t o, vl_float_t *real, vl_float_t *imag);
void vl_obj_set_complex_getter(vl_complex_getter_t getter);
void vl_obj_get_array(vl_obj_t o, size_t *len, vl_obj_t **items);
void vl_obj_get_array_fixed_n(vl_obj_t o, size_t n, vl_obj_t **items);
size_t vl_get_index(const vl_obj_type_t *type, size_t len, vl_obj_t index, bool is_slice);
vl_obj_t vl_obj_len_maybe(vl_obj_t o);
vl_obj_t vl_obj_len(vl_obj_t o);
vl_obj_t vl_obj_subscr(vl_obj_t o, vl_obj_t index, vl_obj_t value);
bool vl_get_buffer(vl_obj_t o, vl_buffer_info_t *bufinfo, vl_uint_t flags);
void vl_get_buffer_raise(vl_obj_t o, vl_buffer_info_t *bufinfo, vl_uint_t flags);
vl_obj_t vl_obj_id(vl_obj_t o);
const void *vl_proto_get(uint16_t name, vl_obj_t o);
const void *vl_proto_get_or_throw(uint16_t name, vl_obj_t o);
vl_obj_t vl_obj_generic_subscript_getiter(vl_obj_t o, vl_obj_iter_buf_t *iter_buf);
vl_obj_t vl_identity(vl_obj_t o);

// The hash of a value (the unary op HASH as a machine integer). Interned strings use
// their stored hash; str/bytes objects the same hash over their bytes; objects without a
// unary_op slot hash by identity; anything else asks the type (TypeError when unhashable).
vl_int_t vl_obj_hash(vl_obj_t o);

// Text of a str or bytes value (interned or object).
const char *vl_obj_str_get_data(vl_obj_t o, size_t *len);
// String equality of two str values (interned or objects).
bool vl_obj_str_equal(vl_obj_t a, vl_obj_t b);

// Small, frequently needed constructors.
vl_obj_t vl_obj_new_int(vl_int_t value); // small integer or an `int` object
vl_obj_t vl_obj_new_int_from_uint(vl_uint_t value);
vl_obj_t vl_obj_new_str(const char *data, size_t len); // interned when already known
vl_obj_t vl_obj_new_str_copy(const vl_obj_type_t *type, const uint8_t *data, size_t len);
vl_obj_t vl_obj_new_tuple(size_t n, const vl_obj_t *items);

// Object types of the core: module attributes, properties, exceptions.
bool vl_obj_is_exception_type(vl_obj_t o);
bool vl_obj_is_exception_instance(vl_obj_t o);
bool vl_obj_is_native_exception_instance(vl_obj_t o);
