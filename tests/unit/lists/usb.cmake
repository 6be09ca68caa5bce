list(APPEND UNIT_TEST_SOURCES
  unit/test_usb_cdc.cpp
)
