// Byte sources for the lexer. A reader hands out one byte per call and is closed once.
// The memory reader serves strings (console input, eval/exec/compile); the file reader
// serves files opened through the virtual file system (imports, boot.py, code.py).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/qstr.h"

// End of input: all bits set (minus one when held in a signed character).
#define VL_READER_EOF ((uintptr_t)(-1))

struct vl_reader_t {
    void *data;
    uintptr_t (*readbyte)(void *data);
    void (*close)(void *data);
};

// free_len values of the memory reader.
// The caller keeps the buffer.
#define VL_READER_MEM_KEEP ((size_t)0)
// The buffer lives in read-only storage and is never freed.
#define VL_READER_MEM_ROM ((size_t)(-1))

// Memory source (on the GC heap). free_len: VL_READER_MEM_KEEP, VL_READER_MEM_ROM, or the
// byte size of a heap buffer that close frees.
struct vl_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

void vl_reader_new_mem(vl_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// File source: one allocation, the header followed by `bufsize` bytes of buffer.
struct vl_reader_vfs_t {
    vl_obj_t file;
    uint8_t bufpos; // next byte to hand out
    uint8_t buflen; // valid bytes in buf
    uint8_t bufsize; // capacity of buf
    uint8_t buf[];
};

// Buffer size of the file source from the stream's get-buffer-size answer: a failed
// request (negative) or 0 gives 25 bytes, anything else is clamped to 9..255.
uint8_t vl_reader_vfs_bufsize(intptr_t ioctl_result);

// Opens `filename` through the virtual file system ("rb") and fills `reader` with a file
// source. Open errors propagate as raised by the file system. A failed first read raises
// OSError with the stream's error code; a failed or empty later read, or a short read,
// ends the input. Defined, with vl_lexer_new_from_file, in the file reader's source
// (py/reader_vfs.cpp), which joins the build together with the virtual file system.
void vl_reader_new_file(vl_reader_t *reader, qstr filename);
