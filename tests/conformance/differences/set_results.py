# frozenset.intersection (and &) gives a plain set; symmetric_difference_update
# toggles each item the argument yields, so a repeated item is added and removed.
fs = frozenset([1, 2])
print(type(fs.intersection([2])).__name__, type(fs & frozenset([2])).__name__, type(fs | {3}).__name__)
s = {1}
s.symmetric_difference_update([2, 2])
print(sorted(s))
