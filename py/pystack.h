// The Python frame stack: a bump allocator for the frames of bytecode functions, scanned
// as a root by the collector.
#pragma once

#include <cstddef>

void vl_pystack_init(void *start, void *end);
// Raises RuntimeError("pystack exhausted") when n bytes (rounded up to 8) do not fit.
void *vl_pystack_alloc(size_t n_bytes);
// Frees ptr and everything allocated after it.
void vl_pystack_free(void *ptr);
size_t vl_pystack_usage();
size_t vl_pystack_limit();
