# Compiler: scopes, the bytecode emitter, code records and module contexts, the
# disassembler (a library piece used by the developer tool tools/disasm and by tests).
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/compile.cpp
  py/disasm.cpp
  py/emitbc.cpp
  py/emitglue.cpp
  py/scope.cpp
)

# The disassembler tool (a developer tool, not part of the firmware): compiles a file and
# lists its code records. The compiler's golden tests run it.
add_executable(disasm tools/disasm/disasm.cpp)
target_link_libraries(disasm PRIVATE brindle_firmware)
