# Floats, complex numbers and the math module. The math reference results are computed
# by CPython at build time (tests/floats/gen_math_vectors.py, fixed seed) into the build
# tree.
set(BRINDLE_FLOATS_VECTOR_DIR "${CMAKE_CURRENT_BINARY_DIR}/floats_vectors")
add_custom_command(
  OUTPUT "${BRINDLE_FLOATS_VECTOR_DIR}/stamp"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${BRINDLE_FLOATS_VECTOR_DIR}"
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/floats/gen_math_vectors.py" "${BRINDLE_FLOATS_VECTOR_DIR}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/floats/gen_math_vectors.py"
  COMMENT "Generating math reference results with CPython"
  VERBATIM)
set_source_files_properties(unit/test_float.cpp PROPERTIES
  COMPILE_DEFINITIONS "BRINDLE_FLOATS_VECTOR_DIR=\"${BRINDLE_FLOATS_VECTOR_DIR}\""
  OBJECT_DEPENDS "${BRINDLE_FLOATS_VECTOR_DIR}/stamp")
list(APPEND UNIT_TEST_SOURCES
  unit/test_float.cpp
)
