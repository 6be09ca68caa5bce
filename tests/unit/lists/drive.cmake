list(APPEND UNIT_TEST_SOURCES
  unit/test_drive.cpp
  unit/test_drive_powercut.cpp
  unit/test_settings.cpp
  unit/test_usb_disk.cpp
  unit/test_vfs.cpp
)
