list(APPEND UNIT_TEST_SOURCES
  unit/test_map.cpp
  unit/test_nlr.cpp
  unit/test_obj.cpp
)
