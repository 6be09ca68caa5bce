// The internal drive as a block device: device block 0 is a synthesised master boot
// record with one FAT partition, device block n >= 1 is flash block n - 1.
#pragma once

#include <cstdint>

struct fs_user_mount_t;

int flash_read_blocks(fs_user_mount_t *dev, uint8_t *dest, uint32_t block, uint32_t count);
int flash_write_blocks(fs_user_mount_t *dev, const uint8_t *src, uint32_t block, uint32_t count);
bool flash_ioctl(fs_user_mount_t *dev, uint32_t op, uint32_t arg, uint32_t *out);

// Writes the cached page back (keeping the cache) and, after writes, releases the
// supervisor tick the writes held.
void supervisor_flash_flush();
// Makes `vfs` the native flash device, partition 1.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
// Sectors the device shows: flash blocks + 1.
uint32_t flash_device_sector_count();
// The synthesised master boot record.
void flash_build_partition_table(uint8_t *dest);
