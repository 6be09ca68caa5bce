# The internal drive: the flash layer with its page cache, the block device with its
# partition table, the supervisor's mount and flush handling, and the VFS records.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  extmod/vfs.cpp
  extmod/vfs_fat_diskio.cpp
  ports/zephyr-br/host/nbd_server.cpp
  ports/zephyr-br/supervisor/internal_flash.cpp
  ports/zephyr-br/supervisor/usb_disk.cpp
  supervisor/shared/reload.cpp
  supervisor/shared/filesystem.cpp
  supervisor/shared/flash.cpp
  supervisor/shared/settings.cpp
)
