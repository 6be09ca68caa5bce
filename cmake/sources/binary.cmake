# Binary data: the item codec, array/bytearray/memoryview, struct, and the hashing, AES and
# decompression modules over mbedTLS and zlib.
list(APPEND BRINDLE_FIRMWARE_SOURCES
  py/binary.cpp
  py/modarray.cpp
  py/modstruct.cpp
  py/objarray.cpp
  shared-bindings/aesio/__init__.cpp
  shared-bindings/hashlib/__init__.cpp
  shared-bindings/zlib/__init__.cpp
  shared-module/aesio/aes.cpp
  shared-module/hashlib/Hash.cpp
  shared-module/zlib/__init__.cpp
)

# The libraries of the build's word size, from Debian's multiarch directories (named here
# too: builds that skip the link test of the compiler check do not learn them).
if(BRINDLE_HOST_64)
  set(BRINDLE_MULTIARCH_LIB /usr/lib/x86_64-linux-gnu)
else()
  set(BRINDLE_MULTIARCH_LIB /usr/lib/i386-linux-gnu)
endif()
find_library(BRINDLE_MBEDCRYPTO_LIB mbedcrypto PATHS ${BRINDLE_MULTIARCH_LIB} REQUIRED)
find_library(BRINDLE_ZLIB_LIB z PATHS ${BRINDLE_MULTIARCH_LIB} REQUIRED)
find_path(BRINDLE_MBEDTLS_INCLUDE mbedtls/aes.h REQUIRED)
find_path(BRINDLE_ZLIB_INCLUDE zlib.h REQUIRED)
# Linked by name, so that a static link of the firmware program takes the archives.
list(APPEND BRINDLE_FIRMWARE_LIBS mbedcrypto z)
