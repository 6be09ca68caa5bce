// The port's internal-flash layer: the drive's flash area as 512-byte blocks with a
// one-erase-page write cache. Every call holds one recursive lock for its whole run, so
// the interpreter, the USB mass-storage server and background work may call it.
#pragma once

#include <cstdint>

void supervisor_flash_init();
uint32_t supervisor_flash_get_block_size();
uint32_t supervisor_flash_get_block_count();
// 0 ok, 1 error.
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Writes the cached page back, keeping the cache.
void port_internal_flash_flush();
// Writes the cached page back and frees the cache.
void supervisor_flash_release_cache();

// For tests and diagnostics: true while a RAM cache is allocated.
bool supervisor_flash_has_ram_cache();
// For tests: forget the open area and the geometry, so that the next init starts anew.
void supervisor_flash_reset_for_tests();
