# cpython
# SystemExit's code becomes the exit status.
try:
    raise SystemExit(9)
except SystemExit as e:
    assert e.args == (9,)
raise SystemExit(3)
