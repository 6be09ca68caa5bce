list(APPEND UNIT_TEST_SOURCES
  unit/test_compile.cpp
  unit/test_emit.cpp
)
