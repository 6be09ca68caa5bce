# Interned strings, the GC heap, the frame stack, text buffers and printing.

set(QSTR_NAMES "${CMAKE_SOURCE_DIR}/py/qstrnames.txt")
set(QSTR_GENERATED "${BRINDLE_GENHDR}/qstrdefs.generated.h" "${BRINDLE_GENHDR}/qstrdata.generated.h")
add_custom_command(
  OUTPUT ${QSTR_GENERATED}
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tools/makeqstrdata.py" "${QSTR_NAMES}"
          --outdir "${BRINDLE_GENHDR}"
  DEPENDS "${QSTR_NAMES}" "${CMAKE_SOURCE_DIR}/tools/makeqstrdata.py"
  COMMENT "Generating interned-string pools"
  VERBATIM)
add_custom_target(qstr_generated DEPENDS ${QSTR_GENERATED})
list(APPEND BRINDLE_FIRMWARE_DEPENDS qstr_generated)

list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/gc.cpp
  py/malloc.cpp
  py/print.cpp
  py/print_int.cpp
  py/pystack.cpp
  py/qstr.cpp
  py/unicode.cpp
  py/vlstate.cpp
  py/vstr.cpp
  supervisor/shared/serial.cpp
)
