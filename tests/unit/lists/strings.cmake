# Unit tests of the text types.
list(APPEND UNIT_TEST_SOURCES
  unit/test_str.cpp
)
