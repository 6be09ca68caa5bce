# Compressed messages: the firmware's records, the test corpora, the decoder, and messages
# on the console.
list(APPEND UNIT_TEST_SOURCES
  unit/test_message.cpp
  unit/test_message_console.cpp
)
