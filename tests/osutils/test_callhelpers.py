"""tarvutils.callhelpers: chains, any-tests and bytes to text."""
import functools
import gc
import operator
import weakref

import pytest

from oshelpers import run_py
from tarvutils import callhelpers
from tarvutils.callhelpers import (AnyTestCallableFromCallables, AsUnicodeReplace,
                                   ChainSingleArgCallables)


def recorder(log, name, ret):
    def f(*args):
        log.append((name, args))
        return ret(*args) if callable(ret) else ret
    return f


def test_module_globals_in_order():
    names = [n for n in vars(callhelpers) if not n.startswith("__")]
    assert names == ["codecs", "ChainSingleArgCallables", "AnyTestCallableFromCallables",
                     "AsUnicodeReplace"]
    import codecs
    assert callhelpers.codecs is codecs


def test_docstrings():
    assert ChainSingleArgCallables.__doc__ == (
        " Create a callable that takes one arg that calls the given callables\n"
        "    in the order they are specified, using the return value of one for the \n"
        "    argument of the next one and returning the return value of the final\n"
        "    callable.  Often used in cunjunction with the operator module to remove\n"
        "    bytecode overhead from repeated calls. ")
    assert AnyTestCallableFromCallables.__doc__ == (
        " Create a callable that returns the value of \n"
        "    any(c(*args) for c in callables) ")
    assert AsUnicodeReplace.__doc__ == (
        "Convert to unicode if bytes, replacing any errors with the replacement\n"
        "    character.  Encoding is assumed to be utf8 ")


@pytest.mark.parametrize("factory, name", [
    (ChainSingleArgCallables, "chained"),
    (AnyTestCallableFromCallables, "or_callable"),
])
def test_made_callables_are_named_and_undocumented(factory, name):
    f = factory(len)
    assert f.__name__ == name
    assert f.__qualname__ == "%s.<locals>.%s" % (factory.__name__, name)
    assert f.__doc__ is None
    with pytest.raises(TypeError):
        factory(len, key=1)


DEEP = """
    import functools, os, sys, threading
    from tarvutils.callhelpers import AnyTestCallableFromCallables, ChainSingleArgCallables
    factory = {factory}

    def nested(n):
        f = len
        for _ in range(n):
            f = factory(f)
        return f

    def call(f):
        try:
            f("x")
        except RecursionError:
            return "RecursionError"
        return "returned"

    def in_small_thread(f):
        out = []
        # The sanitizer build's unoptimised, padded frames take some four
        # times the stack of a release build for the same depth.
        asan = "libasan" in os.environ.get("LD_PRELOAD", "")
        threading.stack_size((1024 if asan else 256) * 1024)
        t = threading.Thread(target=lambda: out.append(call(f)))
        t.start()
        t.join()
        return out[0]

    p = functools.partial(len)
    cyclic = factory(p)
    p.__setstate__((cyclic, (), {{}}, None))
    result = [call(nested(150000)), in_small_thread(nested(3000)), call(cyclic)]
"""


@pytest.mark.native
@pytest.mark.parametrize("factory", ["ChainSingleArgCallables", "AnyTestCallableFromCallables"])
def test_deep_or_cyclic_callables_raise_recursion_error(factory):
    """Nested wrappers make no Python frame, nor does a wrapper that reaches
    itself through a partial: both run off the C stack without a check of
    their own, in the main thread or in a thread with a small stack."""
    result, _ = run_py(DEEP.format(factory=factory))
    assert result == ["RecursionError"] * 3


class TestChain:
    def test_empty_chain_returns_the_argument_itself(self):
        arg = object()
        assert ChainSingleArgCallables()(arg) is arg

    def test_runs_in_order_passing_results(self):
        assert ChainSingleArgCallables(str.upper, len)("ab") == 2
        chain = ChainSingleArgCallables(operator.itemgetter(1), str.upper, operator.methodcaller("split", "B"))
        assert chain(["x", "aBc"]) == ["A", "C"]

    def test_argument_by_keyword(self):
        assert ChainSingleArgCallables(str.upper)(arg="ab") == "AB"

    @pytest.mark.parametrize("args, kwargs", [
        ((), {}), ((1, 2), {}), ((), {"x": 1}), ((1,), {"arg": 1}), ((), {"arg": 1, "x": 2}),
    ])
    def test_wrong_arguments(self, args, kwargs):
        with pytest.raises(TypeError, match=r"chained\(\)"):
            ChainSingleArgCallables(str.upper)(*args, **kwargs)

    # Builtin functions and method descriptors of every calling convention,
    # the wrong type for a descriptor, and a descriptor that needs more.
    @pytest.mark.parametrize("fn, arg", [
        (len, "abc"), (abs, -2), ("-".join, "ab"), (format, 5), (next, "abc"), (round, 2.5),
        (str.lower, "AB"), (str.strip, " a "), (str.split, "a b"), (str.lower, type("S", (str,), {})("X")),
        (str.lower, 5), (str.lower, b"X"), (list.append, []), (dict.fromkeys, "ab"), (len, 5),
        (int, "7"), (operator.neg, 3),
    ])
    def test_each_step_same_as_a_plain_call(self, fn, arg):
        try:
            expected = fn(arg)
        except Exception as e:
            with pytest.raises(type(e)) as info:
                ChainSingleArgCallables(fn)(arg)
            assert str(info.value) == str(e)
        else:
            assert ChainSingleArgCallables(fn)(arg) == expected

    def test_chain_reaching_itself_through_native_code_raises_recursion_error(self):
        p = functools.partial(len)
        chain = ChainSingleArgCallables(p)
        p.__setstate__((chain, (), {}, None))
        with pytest.raises(RecursionError):
            chain(1)

    def test_failing_step_stops_the_chain(self):
        log = []
        chain = ChainSingleArgCallables(recorder(log, "a", 1), recorder(log, "b", lambda x: 1 / 0),
                                        recorder(log, "c", 3))
        with pytest.raises(ZeroDivisionError):
            chain(0)
        assert [n for n, _ in log] == ["a", "b"]
        assert log[1] == ("b", (1,))

    def test_callables_fixed_at_creation_and_collected_with_cycles(self):
        fns = [len]
        chain = ChainSingleArgCallables(*fns)
        fns.append(str)
        assert chain("abc") == 3

        class Holder:
            def __call__(self, x):
                return x
        h = Holder()
        h.chain = ChainSingleArgCallables(h)
        ref = weakref.ref(h)
        del h
        gc.collect()
        assert ref() is None


class TestAnyTest:
    def test_empty_is_false(self):
        assert AnyTestCallableFromCallables()(1, 2, 3) is False

    def test_first_true_result_stops_and_gives_true(self):
        log = []
        test = AnyTestCallableFromCallables(recorder(log, "a", 0), recorder(log, "b", [1]),
                                            recorder(log, "c", True))
        assert test("x", 2) is True
        assert log == [("a", ("x", 2)), ("b", ("x", 2))]

    def test_none_true_gives_false(self):
        assert AnyTestCallableFromCallables(lambda *a: "", lambda *a: None)() is False

    def test_keyword_arguments_refused(self):
        with pytest.raises(TypeError, match=r"or_callable\(\) takes no keyword arguments"):
            AnyTestCallableFromCallables(len)(x=1)

    def test_exceptions_propagate_from_calls_and_truth_tests(self):
        class NoTruth:
            def __bool__(self):
                raise ValueError("no truth")
        log = []
        test = AnyTestCallableFromCallables(lambda: NoTruth(), recorder(log, "b", True))
        with pytest.raises(ValueError, match="no truth"):
            test()
        assert log == []
        with pytest.raises(KeyError):
            AnyTestCallableFromCallables(lambda k: {}[k])("k")


class TestAsUnicodeReplace:
    def test_bytes_decoded_with_replacement(self):
        assert AsUnicodeReplace(b"a\xffb") == "a\ufffdb"

        class B(bytes):
            pass
        assert AsUnicodeReplace(s=B("é".encode())) == "é"

    @pytest.mark.parametrize("value", ["text", None, 5, bytearray(b"\xff"), memoryview(b"x")])
    def test_other_values_returned_unchanged(self, value):
        assert AsUnicodeReplace(value) is value

    def test_codecs_global_looked_up_each_call(self, monkeypatch, kept_globals):
        kept_globals(callhelpers)
        calls = []

        class FakeCodecs:
            @staticmethod
            def utf_8_decode(data, errors, final):
                calls.append((data, errors, final))
                return ("decoded", len(data))
        monkeypatch.setattr(callhelpers, "codecs", FakeCodecs)
        assert AsUnicodeReplace(b"\xff") == "decoded"
        assert calls == [(b"\xff", "replace", True)]
        monkeypatch.delattr(callhelpers, "codecs")
        with pytest.raises(NameError, match="codecs"):
            AsUnicodeReplace(b"x")

    @pytest.mark.parametrize("args, kwargs", [((), {}), ((b"a", b"b"), {}), ((), {"t": b"a"})])
    def test_wrong_arguments(self, args, kwargs):
        with pytest.raises(TypeError):
            AsUnicodeReplace(*args, **kwargs)
