# The firmware: every layer except the host program's entry, as one library that the
# `brindle` program and the unit tests link.

set(BRINDLE_FIRMWARE_SOURCES
  main.cpp
  hostos/diag.cpp
  hostos/errno_map.cpp
  hostos/kernel.cpp
  lib/tlsf/tlsf.cpp
  ports/zephyr-br/host/console.cpp
  ports/zephyr-br/supervisor/port.cpp
  supervisor/shared/background_callback.cpp
  supervisor/shared/safe_mode.cpp
  supervisor/shared/tick.cpp
)

add_library(brindle_firmware STATIC ${BRINDLE_FIRMWARE_SOURCES})
target_include_directories(brindle_firmware PUBLIC "${CMAKE_SOURCE_DIR}" "${BRINDLE_GENHDR}")
target_compile_options(brindle_firmware PRIVATE ${BRINDLE_FIRMWARE_FLAGS})
target_link_libraries(brindle_firmware PUBLIC Threads::Threads)
