# Exceptions: hierarchy matching, except order, tuples, as-binding, bare raise,
# raise from and __cause__/__context__, user exception classes, args and str.
def kind(fn):
    try:
        fn()
        return "none"
    except ZeroDivisionError:
        return "ZeroDivisionError"
    except (KeyError, IndexError) as e:
        return "Lookup:" + type(e).__name__
    except ArithmeticError as e:
        return "Arithmetic:" + type(e).__name__
    except Exception as e:
        return "Exception:" + type(e).__name__
cases = [lambda: 1 // 0, lambda: {}["k"], lambda: [][1], lambda: int("x"), lambda: None.attr,
         lambda: undefined_name, lambda: "a" + 1, lambda: (1).bit_length(1, 2), lambda: [].pop(),
         lambda: float("inf") // 0, lambda: int(float("inf")),
         lambda: iter(5), lambda: next(iter([])), lambda: {}.popitem(), lambda: "abc".index("z"),
         lambda: int(None), lambda: [1, 2].index(3),
         lambda: ord("ab"), lambda: (lambda: None)()()]
try:
    import no_such_module_xyz  # lint: ok (the ImportError is the test)
except ImportError:
    print("ImportError")
for c in cases:
    print(kind(c))
for exc in [ValueError, TypeError, KeyError, IndexError, ZeroDivisionError, OverflowError, AttributeError,
            NameError, RuntimeError, NotImplementedError, StopIteration, AssertionError, ImportError, OSError,
            MemoryError, EOFError, SyntaxError, UnicodeError, LookupError, ArithmeticError, TimeoutError]:
    print(exc.__name__, [b.__name__ for b in (Exception, LookupError, ArithmeticError, RuntimeError, OSError, ValueError)
                         if issubclass(exc, b)])
print(issubclass(KeyboardInterrupt, Exception), issubclass(SystemExit, BaseException), issubclass(GeneratorExit, Exception))
class AppError(Exception):
    pass
class DbError(AppError):
    def __init__(self, code, msg="db"):
        super().__init__(msg, code)
        self.code = code
for e in [AppError(), AppError("one"), AppError("a", 2), DbError(5), DbError(7, "custom")]:
    print(type(e).__name__, e.args, str(e), isinstance(e, AppError), isinstance(e, Exception), getattr(e, "code", None))
print(str(ValueError("msg")), str(ValueError()), ValueError(1, 2).args, str(ValueError(1, 2)), ValueError("x").args[0])
try:
    raise DbError(42)
except AppError as e:
    print("caught base", type(e).__name__, e.code)
def reraise():
    try:
        raise ValueError("orig")
    except ValueError:
        raise
try:
    reraise()
except ValueError as e:
    print("reraised", e.args)
try:
    try:
        raise KeyError("first")
    except KeyError as e:
        raise ValueError("second") from e
except ValueError as e:
    print("cause", type(e.__cause__).__name__, e.__cause__.args, e.__suppress_context__, type(e.__context__).__name__)
try:
    try:
        raise KeyError("first")
    except KeyError:
        raise ValueError("second")
except ValueError as e:
    print("context", type(e.__context__).__name__, e.__cause__, e.__suppress_context__)
try:
    try:
        raise KeyError("a")
    except KeyError:
        raise ValueError("b") from None
except ValueError as e:
    print("from None", e.__cause__, e.__suppress_context__)
try:
    raise TypeError
except TypeError as e:
    print("class raised", type(e).__name__, e.args)
try:
    raise 5
except TypeError:
    print("TypeError raising int")
def cleanup_order():
    out = []
    try:
        try:
            raise ValueError
        except ValueError:
            out.append("handler")
            raise KeyError
        finally:
            out.append("finally")
    except KeyError:
        out.append("outer")
    return out
print(cleanup_order())
e_saved = None
try:
    raise AppError("kept")
except AppError as e:
    e_saved = e
print(e_saved.args)
try:
    e_saved
    e
    print("e still bound")
except NameError:
    print("NameError: except target unbound after the clause")
try:
    assert 1 == 2, "assert message"
except AssertionError as e:
    print("AssertionError", e.args)
try:
    assert False
except AssertionError as e:
    print("AssertionError", e.args)
def raise_in_finally():
    try:
        raise ValueError("body")
    finally:
        pass
try:
    raise_in_finally()
except ValueError as e:
    print("propagated through finally", e.args)
count = 0
for i in range(5):
    try:
        if i % 2:
            raise ValueError(i)
        count += 1
    except ValueError as e:
        count += 10 * e.args[0]
print("count", count)
try:
    raise StopIteration(7)
except StopIteration as e:
    print("StopIteration value", e.value)
try:
    raise OSError(2, "No such thing")
except OSError as e:
    print("OSError", e.args, e.errno, e.strerror)
import sys
try:
    sys.exit(3)
except SystemExit as e:
    print("SystemExit", e.args)
try:
    sys.exit()
except SystemExit as e:
    print("SystemExit", e.args)
def nested_handlers():
    try:
        try:
            1 / 0
        except ZeroDivisionError:
            try:
                [][0]
            except IndexError:
                return "inner handled"
    except Exception:
        return "outer"
print(nested_handlers())
