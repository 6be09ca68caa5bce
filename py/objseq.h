// Sequences and sets: the records of slices, ranges and sets, the shared sequence helpers
// (comparison, repetition, searching, slicing) that str, bytes, arrays, lists and tuples
// use, and the operations of lists, tuples and sets that other parts of the firmware call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/map.h"
#include "py/obj.h"

// ---- Slices ----------------------------------------------------------------------------

// A slice object: the three parts as given (None where omitted).
struct vl_obj_slice_t {
    vl_obj_base_t base;
    vl_obj_t start;
    vl_obj_t stop;
    vl_obj_t step;
};

// A slice normalised against a length.
struct vl_bound_slice_t {
    vl_int_t start;
    vl_int_t stop;
    vl_int_t step;
};

extern const vl_obj_type_t vl_type_slice;

vl_obj_t vl_obj_new_slice(vl_obj_t start, vl_obj_t stop, vl_obj_t step);
// Normalises the slice against `length` items: a step of None is 1, a zero step raises
// ValueError. Step > 0: bounds default to 0 and length, negatives count from the end, both
// clamped into [0, length]. Step < 0: start defaults to length - 1 and stop to -1; a
// negative value counts from the end and stays at least -1; a value >= length becomes
// length - 1. Bounds that are big integers are clamped like any other value.
void vl_obj_slice_indices(vl_obj_t self_in, vl_int_t length, vl_bound_slice_t *result);

// ---- Ranges ----------------------------------------------------------------------------

struct vl_obj_range_t {
    vl_obj_base_t base;
    vl_int_t start;
    vl_int_t stop;
    vl_int_t step;
};

extern const vl_obj_type_t vl_type_range;
extern const vl_obj_type_t vl_type_range_it;

// The number of values of range(start, stop, step) in wide arithmetic (step != 0).
int64_t vl_range_len(vl_int_t start, vl_int_t stop, vl_int_t step);

// ---- Sequence helpers ------------------------------------------------------------------

// Normalises `slice` against len items and makes the bounds usable for copying: for step
// < 0 stop becomes min(start, stop) + 1; for step > 0 stop is raised to start when below
// it. True when the step is exactly 1.
bool vl_seq_get_fast_slice_indexes(size_t len, vl_obj_t slice, vl_bound_slice_t *indexes);

// len * times, or OverflowError "small int overflow" when it does not fit a signed word.
size_t vl_seq_multiply_len(size_t len, size_t times);
// Writes `times` copies of the `len` items of `item_sz` bytes at `items` to `dest`.
void vl_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest);

// A new list of the items of `seq` (a list or tuple) from start stepping toward stop.
vl_obj_t vl_seq_extract_slice(vl_obj_t seq, const vl_bound_slice_t *indexes);

// Lexicographic comparison for LESS, MORE, EQUAL, LESS_EQUAL, MORE_EQUAL.
bool vl_seq_cmp_bytes(vl_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2, size_t len2);
// The same over two lists or tuples. The items are read afresh after every comparison,
// so an __eq__ or __gt__ that changes either sequence cannot make it read past the end;
// nesting depth is bounded by the native stack check.
bool vl_seq_cmp_objs(vl_binary_op_t op, vl_obj_t seq1, vl_obj_t seq2);

// seq.index(value[, start[, stop]]) for a list or tuple args[0]: ValueError "object not in
// sequence" when absent.
vl_obj_t vl_seq_index_obj(size_t n_args, const vl_obj_t *args);
// seq.count(value) for a list or tuple.
vl_obj_t vl_seq_count_obj(vl_obj_t seq, vl_obj_t value);
// The `in` test over a list or tuple.
bool vl_seq_contains_obj(vl_obj_t seq, vl_obj_t value);

// Prints a list or tuple: "[a, b]" / "(a, b)" ("(a,)" for one item); in JSON mode both as
// "[...]" with the JSON printer's item separator and items in JSON mode.
void vl_seq_print(const vl_print_t *print, vl_obj_t seq, vl_print_kind_t kind, bool is_tuple);

// ---- Tuples and lists ------------------------------------------------------------------

// The getiter slot of tuples: a type "iterates like a tuple" when its iter slot is this one.
vl_obj_t vl_obj_tuple_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf);
vl_obj_t vl_obj_tuple_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
// Whether o is a tuple or an object whose type iterates like one (named tuples).
bool vl_obj_is_tuple_compatible(vl_obj_t o);

// (The list constructors and append are declared in py/runtime_ops.h.)
// Sorts the list in place (the list's quicksort: not stable; key may be None).
void vl_obj_list_sort_in_place(vl_obj_t list, vl_obj_t key_fn, bool reverse);
// list.sort as a method object, and `sorted`.
extern const vl_obj_fun_builtin_var_t vl_obj_list_sort_obj;
vl_obj_t vl_obj_list_pop_index(vl_obj_t self_in, size_t index);
// The list's length and items (the items stay valid until the list is changed).
void vl_obj_list_get(vl_obj_t self_in, size_t *len, vl_obj_t **items);
// Sets the list's length to at most its current length, nulling the freed slots.
void vl_obj_list_set_len(vl_obj_t self_in, size_t len);
// A new list of the items an iterable yields.
vl_obj_t vl_obj_list_from_iterable(vl_obj_t iterable);

// ---- Sets ------------------------------------------------------------------------------

struct vl_obj_set_t {
    vl_obj_base_t base;
    vl_set_t set;
};

extern const vl_obj_type_t vl_type_set;
extern const vl_obj_type_t vl_type_frozenset;

// (vl_obj_new_set and vl_obj_set_store are declared in py/runtime_ops.h.)
// Whether o is exactly a set or a frozenset.
bool vl_obj_is_set_or_frozenset(vl_obj_t o);
