list(APPEND UNIT_TEST_SOURCES
  unit/test_lexer.cpp
  unit/test_parse.cpp
)
