# The internal drive: the flash layer with its page cache, the block device with its
# partition table, the supervisor's mount and flush handling, and the VFS records.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  extmod/vfs.cpp
  extmod/vfs_fat.cpp
  extmod/vfs_fat_diskio.cpp
  extmod/vfs_fat_file.cpp
  py/reader_vfs.cpp
  shared-bindings/os/__init__.cpp
  shared-bindings/storage/__init__.cpp
  shared-module/os/__init__.cpp
  shared-module/storage/__init__.cpp
  ports/zephyr-br/host/nbd_server.cpp
  ports/zephyr-br/host/vfs_host.cpp
  ports/zephyr-br/supervisor/internal_flash.cpp
  ports/zephyr-br/supervisor/usb_disk.cpp
  supervisor/shared/reload.cpp
  supervisor/shared/filesystem.cpp
  supervisor/shared/flash.cpp
  supervisor/shared/settings.cpp
  supervisor/shared/workflow_files.cpp
)
