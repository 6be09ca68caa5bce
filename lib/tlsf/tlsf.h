// A two-level segregated-fit allocator over fixed memory pools: constant-time allocate
// and free, bounded fragmentation, no use of the host's allocator. It serves as the
// board's outer heap over free RAM and as the small C-library arena.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tlsf {

class Heap;

// Creates an allocator whose control record lives at the start of `mem` and whose first
// pool is the rest of it. `max_size` bounds the pools that may ever be added (the board's
// RAM size). Returns null when `bytes` is too small.
Heap *create_with_pool(void *mem, size_t bytes, size_t max_size);
// Adds a further pool. Returns false when it is too small or too large.
bool add_pool(Heap *heap, void *mem, size_t bytes);

void *malloc(Heap *heap, size_t size);
void *realloc(Heap *heap, void *ptr, size_t size);
void free(Heap *heap, void *ptr);

// The usable size of an allocated block (at least what was asked for).
size_t block_size(const void *ptr);
// The size of the largest free block in all pools, and the largest request that the
// allocator is certain to satisfy from it.
size_t largest_free_block(const Heap *heap);
size_t largest_request_for_block(size_t block_bytes);

// Bytes of block overhead per allocation, and the pool overhead.
size_t alloc_overhead();
size_t pool_overhead();
size_t control_size();

// Walks every physical block of every pool. Returns false if the heap's structure is
// damaged (for tests and debug builds).
bool check(const Heap *heap);

struct Stats {
    size_t used_blocks = 0;
    size_t used_bytes = 0;
    size_t free_blocks = 0;
    size_t free_bytes = 0;
};
Stats stats(const Heap *heap);

} // namespace tlsf
