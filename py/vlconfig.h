// Build-time configuration of the interpreter core.
#pragma once

#include <cstddef>
#include <cstdint>

// The board is a 32-bit machine. The x86-64 host build keeps the board's Python-visible
// semantics: 32-bit machine integers, 31-bit small integers.
typedef int32_t vl_int_t;
typedef uint32_t vl_uint_t;

#define VL_BOARD_WORD_BITS 32
#define VL_BYTES_PER_WORD (sizeof(void *))

// Bytes in one heap block.
#define VL_GC_BLOCK_BYTES 16

#ifdef BRINDLE_GC_STRESS
#define VL_GC_STRESS_DEFAULT 1
#else
#define VL_GC_STRESS_DEFAULT 0
#endif

#define VL_LIKELY(x) __builtin_expect(!!(x), 1)
#define VL_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VL_NORETURN [[noreturn]]
#define VL_NOINLINE __attribute__((noinline))
#define VL_ALWAYSINLINE inline __attribute__((always_inline))
#define VL_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))

#if defined(__i386__)
static_assert(sizeof(void *) == 4, "i386 build is ILP32");
#endif
