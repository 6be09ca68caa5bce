# Imports: __import__ and the module search, compiled module files (.vlb) with their
# loader, writer and bytecode verifier.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/bcverify.cpp
  py/builtinimport.cpp
  py/persistentcode.cpp
)

# The host compiler for .vlb files (a host tool, not part of the firmware): compiles a
# Python file with the firmware's compiler and writes the compiled module file.
add_executable(brindle-compile tools/brindle-compile/brindle_compile.cpp)
target_link_libraries(brindle-compile PRIVATE brindle_firmware)
