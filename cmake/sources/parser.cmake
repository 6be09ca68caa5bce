# Lexer and parser: byte readers, the lexer, the grammar tables (generated from
# py/grammar.txt) and the parser.

set(GRAMMAR_SOURCE "${CMAKE_SOURCE_DIR}/py/grammar.txt")
set(GRAMMAR_GENERATED "${BRINDLE_GENHDR}/grammar.generated.h")
add_custom_command(
  OUTPUT ${GRAMMAR_GENERATED}
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tools/makegrammar.py" "${GRAMMAR_SOURCE}"
          "${GRAMMAR_GENERATED}"
  DEPENDS "${GRAMMAR_SOURCE}" "${CMAKE_SOURCE_DIR}/tools/makegrammar.py"
  COMMENT "Generating grammar tables"
  VERBATIM)
add_custom_target(grammar_generated DEPENDS ${GRAMMAR_GENERATED})
list(APPEND BRINDLE_FIRMWARE_DEPENDS grammar_generated)

list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/lexer.cpp
  py/parse.cpp
  py/reader.cpp
)

# dumptree: shows the tokens and parse trees of a file (a developer tool and the driver of
# the tests in tests/parser; not part of the firmware).
add_executable(dumptree tools/dumptree/dumptree.cpp)
target_link_libraries(dumptree PRIVATE brindle_firmware)
target_compile_options(dumptree PRIVATE ${BRINDLE_FIRMWARE_FLAGS})
