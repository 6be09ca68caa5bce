list(APPEND UNIT_TEST_SOURCES
  unit/test_argcheck.cpp
  unit/test_call_frames.cpp
  unit/test_runtime.cpp
  unit/test_vm.cpp
)
