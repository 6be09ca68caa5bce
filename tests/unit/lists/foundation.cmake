list(APPEND UNIT_TEST_SOURCES
  unit/test_tlsf.cpp
  unit/test_port_heap.cpp
  unit/test_ticks.cpp
  unit/test_idle.cpp
  unit/test_errno.cpp
  unit/test_background.cpp
)
