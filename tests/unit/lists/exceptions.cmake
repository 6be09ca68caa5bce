# Unit tests of the exceptions beyond the object core: errno and traceback modules,
# preallocated objects, traceback limits, allocation-failure messages.
list(APPEND UNIT_TEST_SOURCES
  unit/test_exc_modules.cpp
)
