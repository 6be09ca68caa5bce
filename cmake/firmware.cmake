# The firmware: every layer except the host program's entry, as one library that the
# `brindle` program and the unit tests link. Each area lists its sources in a file of its
# own under cmake/sources/ (appending to BRINDLE_FIRMWARE_SOURCES), so that areas grow
# independently.

set(BRINDLE_FIRMWARE_SOURCES)
file(GLOB BRINDLE_SOURCE_LISTS CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/sources/*.cmake")
list(SORT BRINDLE_SOURCE_LISTS)
foreach(list_file ${BRINDLE_SOURCE_LISTS})
  include(${list_file})
endforeach()

add_library(brindle_firmware STATIC ${BRINDLE_FIRMWARE_SOURCES})
# Generated headers are included as "genhdr/<name>", from ${BRINDLE_GENHDR}.
target_include_directories(brindle_firmware PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
target_compile_options(brindle_firmware PRIVATE ${BRINDLE_FIRMWARE_FLAGS})
target_link_libraries(brindle_firmware PUBLIC Threads::Threads ${BRINDLE_FIRMWARE_LIBS})
foreach(dep ${BRINDLE_FIRMWARE_DEPENDS})
  add_dependencies(brindle_firmware ${dep})
endforeach()
