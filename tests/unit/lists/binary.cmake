# Unit tests of the binary-data layer: the item codec and struct, array/bytearray/
# memoryview, hashlib, aesio and zlib (several run the reference CPython as an oracle).
list(APPEND UNIT_TEST_SOURCES
  unit/test_binary.cpp
  unit/test_binary_array.cpp
  unit/test_binary_modules.cpp
)
