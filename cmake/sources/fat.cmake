# The FAT file-system layer and the host NOR flash model.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  lib/fat/ff_dir.cpp
  lib/fat/ff_file.cpp
  lib/fat/ff_mkfs.cpp
  lib/fat/ff_unicode.cpp
  lib/fat/ff_volume.cpp
  ports/zephyr-br/host/flash.cpp
)
