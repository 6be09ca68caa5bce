# Run cycle entry, host OS services, port layer, supervisor services.
list(APPEND BRINDLE_FIRMWARE_SOURCES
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
