// Helpers for tests of the object model: catching raises, printing into a buffer.
#pragma once

#include <cstring>
#include <string>

#include "heap_fixture.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// A test heap with the interned-string pools always set up. (HeapFixture's own pool
// set-up depends on a macro some test files define, and its inline constructor is shared
// by every file, so it cannot be relied on here.)
struct ObjHeap {
    HeapFixture heap;
    explicit ObjHeap(size_t heap_bytes = 8192) : heap(heap_bytes) {
        qstr_init();
    }
    ~ObjHeap() {
        qstr_reset();
    }
    ObjHeap(const ObjHeap &) = delete;
    ObjHeap &operator=(const ObjHeap &) = delete;
};

// Runs f() under a handler. Returns the raised exception, or the null handle when f
// returned normally. No object with a destructor lives between the handler and f.
template <typename F>
vl_obj_t catch_raise(F &&f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return VL_OBJ_NULL;
    }
    return vl_obj_from_ptr(nlr.ret_val);
}

struct CaptureBuf {
    char data[2048];
    size_t len;
};

inline void capture_strn(void *env, const char *str, size_t len) {
    CaptureBuf *b = static_cast<CaptureBuf *>(env);
    size_t room = sizeof(b->data) - 1 - b->len;
    if (len > room) {
        len = room;
    }
    memcpy(b->data + b->len, str, len);
    b->len += len;
    b->data[b->len] = 0;
}

// Prints o with `kind`; a raise during printing gives "<raised TYPE>".
inline std::string print_obj(vl_obj_t o, vl_print_kind_t kind = PRINT_REPR) {
    CaptureBuf buf;
    buf.len = 0;
    buf.data[0] = 0;
    vl_print_t print = {&buf, capture_strn};
    vl_obj_t exc = catch_raise([&] { vl_obj_print_helper(&print, o, kind); });
    if (exc != VL_OBJ_NULL) {
        return std::string("<raised ") + vl_obj_get_type_str(exc) + ">";
    }
    return std::string(buf.data, buf.len);
}

// The exception line of an exception: "Type: message".
inline std::string exc_line(vl_obj_t exc) {
    return print_obj(exc, PRINT_EXC);
}

// Runs f and returns the printed exception it raised ("" when none).
template <typename F>
std::string raised_text(F &&f) {
    vl_obj_t exc = catch_raise(f);
    if (exc == VL_OBJ_NULL) {
        return "";
    }
    return exc_line(exc);
}

inline vl_obj_t qstr_obj(const char *s) {
    return vl_obj_new_qstr(qstr_from_str(s));
}
