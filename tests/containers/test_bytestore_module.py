"""duvadera.bytestore as a module: mutual binding with duvadera.utf8text in
either import order, and the helper functions it publishes."""
import textwrap

import pytest

import duvadera.bytestore as bytestore
from tarvtest import python_ok

HELPERS = ["OrdAt", "Utf8Concat2", "Utf8Concat3", "Utf8Concat4", "GetUtf8Ptr",
           "AdjustUtf8Pos", "Ucs4CharAtUtf8Pos", "IsSpaceAtUtf8Pos", "IsDigitAtUtf8Pos",
           "IsAlnumAtUtf8Pos", "IsIdentifierCharAtUtf8Pos", "PtrFindByte", "BytesFindByte"]

BOTH_WAYS = textwrap.dedent("""
    import importlib, sys
    for name in sys.argv[1:]:
        importlib.import_module(name)
    import duvadera.bytestore as b, duvadera.utf8text as u
    # utf8text's long concatenation goes through the store it bound.
    assert u.Utf8Concat5("a" * 90, "é" * 20, None, b"z", "") == ("a" * 90 + "é" * 20 + "z").encode()
    # bytestore's str keys come from utf8text's AsStr.
    r = b.CEncodedByteStoreReader()
    r.SetStr(b"\\x82\\x82\\xc3\\xa9\\x81v" + b"\\x81\\x81\\x83")
    assert r.ReadStrDictInto({}, True) == {"é": b"v"}
    assert b.Utf8Concat2("a" * 100, "b") == b"a" * 100 + b"b"
    print(sorted(n for n in dir(b) if not n.startswith("__")))
""")


@pytest.mark.parametrize("order", [
    pytest.param(["duvadera.bytestore", "duvadera.utf8text"], marks=pytest.mark.native),
    ["duvadera.utf8text", "duvadera.bytestore"]])
def test_either_import_order_in_a_fresh_process(order):
    # A size warning from binding the other module's classes fails the run.
    names = eval(python_ok(BOTH_WAYS, "-W", "error::RuntimeWarning", args=order))
    assert names == sorted(HELPERS + ["CEncodedByteStoreReader", "CWritableByteStore"])


@pytest.mark.native
@pytest.mark.parametrize("call, expected", [
    (lambda: bytestore.AdjustUtf8Pos(b"a\xc3\xa9b", 2, 0, 4), 1),
    (lambda: bytestore.AdjustUtf8Pos(b"a\xc3\xa9b", 4, -1, 4), 3),
    (lambda: bytestore.OrdAt("a\u00e9", -1), 233),
    (lambda: bytestore.Utf8Concat3(None, None, None), b""),
    (lambda: bytestore.Ucs4CharAtUtf8Pos(b"abc", 3, 3), "\x00"),
    (lambda: bytestore.IsSpaceAtUtf8Pos(b"\xe3\x80\x80x", 0, 4), True),
    (lambda: bytestore.IsIdentifierCharAtUtf8Pos(b"9", 0, 1, False), True),
    (lambda: bytestore.PtrFindByte(b"abcabc", 6, 99, 3), 5),
    (lambda: bytestore.BytesFindByte(b"\xff", -1), 0),
    (lambda: bytestore.GetUtf8Ptr("a\x00b"), b"a"),
])
def test_published_helpers_behave_as_in_utf8text(call, expected):
    assert call() == expected


@pytest.mark.native
@pytest.mark.parametrize("call", [
    lambda: bytestore.Ucs4CharAtUtf8Pos(b"abc", 1, 50),
    lambda: bytestore.IsDigitAtUtf8Pos(b"abc", -5, 2),
    lambda: bytestore.AdjustUtf8Pos(b"abc", 0, 1, 9),
    lambda: bytestore.PtrFindByte(b"abc", 1000, 0, 0),
])
def test_published_helpers_check_positions_against_the_buffer(call):
    with pytest.raises(ValueError):
        call()


def test_helper_functions_belong_to_this_module():
    assert bytestore.OrdAt.__module__ == "duvadera.bytestore"
    import duvadera.utf8text as utf8text
    assert bytestore.OrdAt is not utf8text.OrdAt


@pytest.mark.native
@pytest.mark.parametrize("cls", [bytestore.CWritableByteStore, bytestore.CEncodedByteStoreReader])
@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((), {"x": 1})])
def test_classes_take_no_constructor_arguments(cls, args, kwargs):
    with pytest.raises(TypeError, match=r"^%s\(\) takes no arguments$" % cls.__name__):
        cls(*args, **kwargs)


# Interpreter shutdown ends daemon threads that are inside a native call while
# it runs Python code (here the truth test of the str_keys argument).
EXIT_WITH_DAEMON_THREADS = """
    import threading, time
    import duvadera.bytestore as b

    class StrKeys:
        def __bool__(self):
            return True

    def spin():
        r = b.CEncodedByteStoreReader()
        while True:
            r.SetStr(b"\\x82\\x82\\xc3\\xa9\\x81v\\x81\\x81\\x83")
            r.ReadStrDictInto({}, StrKeys())

    for _ in range(4):
        threading.Thread(target=spin, daemon=True).start()
    time.sleep(0.3)
"""


@pytest.mark.native
def test_exit_while_daemon_threads_read_with_a_python_argument(exits_cleanly):
    exits_cleanly(textwrap.dedent(EXIT_WITH_DAEMON_THREADS))
