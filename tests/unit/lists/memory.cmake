list(APPEND UNIT_TEST_SOURCES
  unit/test_gc.cpp
  unit/test_print.cpp
  unit/test_qstr.cpp
)
