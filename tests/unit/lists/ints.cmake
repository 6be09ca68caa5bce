# Integers and number text. The big-integer vectors are computed by CPython at build time
# (tests/ints/gen_mpz_vectors.py, fixed seed) into the build tree; the tests read them.
set(BRINDLE_INTS_VECTOR_DIR "${CMAKE_CURRENT_BINARY_DIR}/ints_vectors")
add_custom_command(
  OUTPUT "${BRINDLE_INTS_VECTOR_DIR}/stamp"
  COMMAND /usr/bin/python3 -X int_max_str_digits=0 "${CMAKE_CURRENT_SOURCE_DIR}/ints/gen_mpz_vectors.py"
          "${BRINDLE_INTS_VECTOR_DIR}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/ints/gen_mpz_vectors.py"
  COMMENT "Generating big-integer test vectors with CPython"
  VERBATIM)
foreach(src unit/test_mpz.cpp unit/test_int.cpp)
  set_source_files_properties(${src} PROPERTIES
    COMPILE_DEFINITIONS "BRINDLE_INTS_VECTOR_DIR=\"${BRINDLE_INTS_VECTOR_DIR}\""
    OBJECT_DEPENDS "${BRINDLE_INTS_VECTOR_DIR}/stamp")
endforeach()
list(APPEND UNIT_TEST_SOURCES
  unit/test_mpz.cpp
  unit/test_int.cpp
  unit/test_parsenum.cpp
  unit/test_formatfloat.cpp
)
