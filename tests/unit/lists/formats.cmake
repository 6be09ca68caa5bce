# Data formats and small modules: json, msgpack and time against real peers (CPython's
# json and time, Debian's python3-msgpack) through the real program.
add_test(NAME formats_peers COMMAND /usr/bin/python3 -m unittest -v test_peers
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/formats)
set_tests_properties(formats_peers PROPERTIES LABELS e2e TIMEOUT 300
                     ENVIRONMENT "BRINDLE=$<TARGET_FILE:brindle>")
add_test(NAME formats_console COMMAND /usr/bin/python3 -W ignore -m unittest -v test_console
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/formats)
set_tests_properties(formats_console PROPERTIES LABELS e2e TIMEOUT 300
                     ENVIRONMENT "BRINDLE=$<TARGET_FILE:brindle>")
