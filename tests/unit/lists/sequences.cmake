# Unit tests of lists, tuples, ranges, slices and the sequence helpers.
list(APPEND UNIT_TEST_SOURCES
  unit/test_seq.cpp
  unit/test_seq_set.cpp
)
