list(APPEND UNIT_TEST_SOURCES
  unit/test_fat.cpp
  unit/test_fat_flash.cpp
)
