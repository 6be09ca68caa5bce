# Compiler: scopes, the bytecode emitter, code records and module contexts, the
# disassembler (a library piece used by the developer tool tools/disasm and by tests).
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/compile.cpp
  py/disasm.cpp
  py/emitbc.cpp
  py/emitglue.cpp
  py/scope.cpp
)
