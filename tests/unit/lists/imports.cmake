# Unit tests of compiled module files: round trips, refusals, the verifier.
list(APPEND UNIT_TEST_SOURCES
  unit/test_vlb.cpp
)

# The .vlb round trip (a script test of its own: the modules are compiled at test time
# with the host tool, so the compiled files always match the firmware).
add_test(NAME imports_vlb_roundtrip
         COMMAND ${Python3_EXECUTABLE} "${CMAKE_CURRENT_SOURCE_DIR}/imports/vlb_roundtrip.py"
                 --brindle $<TARGET_FILE:brindle> --compiler $<TARGET_FILE:brindle-compile>)
set_tests_properties(imports_vlb_roundtrip PROPERTIES LABELS py TIMEOUT 120)

# Everything the compiler makes from the suite's and the benchmarks' programs passes the
# loader's verifier.
add_test(NAME imports_vlb_verify_all
         COMMAND ${Python3_EXECUTABLE} "${CMAKE_CURRENT_SOURCE_DIR}/imports/vlb_verify_all.py"
                 --compiler $<TARGET_FILE:brindle-compile>)
set_tests_properties(imports_vlb_verify_all PROPERTIES LABELS py TIMEOUT 300)
