list(APPEND UNIT_TEST_SOURCES
  unit/test_runcycle.cpp
  unit/test_readline.cpp
)
