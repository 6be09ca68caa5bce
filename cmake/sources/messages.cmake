# Compressed messages: tools/makemessages.py scans the firmware's sources for
# VL_ERROR_TEXT("...") uses and generates the records (compressed_messages.generated.h,
# included by py/message.h) and the decoding tables (compressed_messages_tables.generated.h,
# included by py/message.cpp). It runs whenever a scanned source changes; it rewrites its
# outputs only when the set of texts (or the interned-string list) changed, so ordinary
# edits recompile nothing extra.

list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/message.cpp
  supervisor/shared/message.cpp
)

# Every file a message can be written in. New files are picked up when CMake re-checks the
# globs (at every build).
set(BRINDLE_MESSAGE_DIRS extmod hostos lib ports py shared shared-bindings shared-module supervisor)
set(BRINDLE_MESSAGE_GLOBS "${CMAKE_SOURCE_DIR}/main.cpp")
foreach(dir ${BRINDLE_MESSAGE_DIRS})
  foreach(ext cpp h c hpp inc)
    list(APPEND BRINDLE_MESSAGE_GLOBS "${CMAKE_SOURCE_DIR}/${dir}/*.${ext}")
  endforeach()
endforeach()
file(GLOB_RECURSE BRINDLE_MESSAGE_SCAN CONFIGURE_DEPENDS LIST_DIRECTORIES false
     RELATIVE "${CMAKE_SOURCE_DIR}" ${BRINDLE_MESSAGE_GLOBS})
list(SORT BRINDLE_MESSAGE_SCAN)
list(JOIN BRINDLE_MESSAGE_SCAN "\n" BRINDLE_MESSAGE_SCAN_TEXT)
# Rewritten only when the list changes.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/message_sources.txt" CONTENT "${BRINDLE_MESSAGE_SCAN_TEXT}\n" @ONLY)
list(TRANSFORM BRINDLE_MESSAGE_SCAN PREPEND "${CMAKE_SOURCE_DIR}/" OUTPUT_VARIABLE BRINDLE_MESSAGE_SCAN_PATHS)

set(BRINDLE_MESSAGES_TOOL "${CMAKE_SOURCE_DIR}/tools/makemessages.py")
set(BRINDLE_MESSAGES_QSTRS "${CMAKE_SOURCE_DIR}/py/qstrnames.txt")
set(BRINDLE_MESSAGES_TOOL_DEPS "${BRINDLE_MESSAGES_TOOL}" "${CMAKE_SOURCE_DIR}/tools/makeqstrdata.py"
    "${BRINDLE_MESSAGES_QSTRS}")
set(BRINDLE_MESSAGES_GENERATED
  "${BRINDLE_GENHDR}/compressed_messages.generated.h"
  "${BRINDLE_GENHDR}/compressed_messages_tables.generated.h")
add_custom_command(
  OUTPUT ${BRINDLE_MESSAGES_GENERATED}
  COMMAND ${Python3_EXECUTABLE} "${BRINDLE_MESSAGES_TOOL}" firmware
          --root "${CMAKE_SOURCE_DIR}" --sources-file "${CMAKE_BINARY_DIR}/message_sources.txt"
          --out-dir "${BRINDLE_GENHDR}" --qstrs "${BRINDLE_MESSAGES_QSTRS}"
  DEPENDS ${BRINDLE_MESSAGES_TOOL_DEPS} "${CMAKE_BINARY_DIR}/message_sources.txt" ${BRINDLE_MESSAGE_SCAN_PATHS}
  COMMENT "Compressing message texts"
  VERBATIM)

# Test corpora for the unit tests: hand-picked edge cases, and a synthetic corpus of the
# size of a complete firmware. Each becomes one header with records, texts and tables.
set(BRINDLE_MESSAGES_TEST_DIR "${CMAKE_SOURCE_DIR}/tests/messages")
set(BRINDLE_MESSAGES_TEST_GENERATED
  "${BRINDLE_GENHDR}/compressed_messages_corpus.generated.h"
  "${BRINDLE_GENHDR}/compressed_messages_synthetic.generated.h")
add_custom_command(
  OUTPUT ${BRINDLE_MESSAGES_TEST_GENERATED}
  COMMAND ${Python3_EXECUTABLE} "${BRINDLE_MESSAGES_TOOL}" corpus
          --corpus "${BRINDLE_MESSAGES_TEST_DIR}/corpus.txt" --namespace vl_message_corpus
          --output "${BRINDLE_GENHDR}/compressed_messages_corpus.generated.h"
          --qstrs "${BRINDLE_MESSAGES_QSTRS}"
  COMMAND ${Python3_EXECUTABLE} "${BRINDLE_MESSAGES_TEST_DIR}/synthetic.py"
          "${CMAKE_BINARY_DIR}/messages_synthetic.txt"
  COMMAND ${Python3_EXECUTABLE} "${BRINDLE_MESSAGES_TOOL}" corpus
          --corpus "${CMAKE_BINARY_DIR}/messages_synthetic.txt" --namespace vl_message_synthetic
          --output "${BRINDLE_GENHDR}/compressed_messages_synthetic.generated.h"
          --qstrs "${BRINDLE_MESSAGES_QSTRS}"
  DEPENDS ${BRINDLE_MESSAGES_TOOL_DEPS} "${BRINDLE_MESSAGES_TEST_DIR}/corpus.txt"
          "${BRINDLE_MESSAGES_TEST_DIR}/synthetic.py"
  COMMENT "Compressing the message test corpora"
  VERBATIM)

add_custom_target(messages_generated DEPENDS ${BRINDLE_MESSAGES_GENERATED} ${BRINDLE_MESSAGES_TEST_GENERATED})
list(APPEND BRINDLE_FIRMWARE_DEPENDS messages_generated)
