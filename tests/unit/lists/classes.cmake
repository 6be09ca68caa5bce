list(APPEND UNIT_TEST_SOURCES
  unit/test_class.cpp
)
