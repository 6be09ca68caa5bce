# Unit tests of the object model.
list(APPEND UNIT_TEST_SOURCES
  unit/test_except.cpp
  unit/test_map.cpp
  unit/test_map_dict.cpp
  unit/test_nlr.cpp
  unit/test_obj.cpp
  unit/test_obj_gc.cpp
  unit/test_stream.cpp
)
