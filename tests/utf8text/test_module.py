"""The module as a whole: entry table, import order, one initialisation, -O."""
import textwrap

import pytest

import duvadera.utf8text as u
from tarvtest import python_ok

ENTRIES = {
    "AsUtf8", "AsUnicode", "AsStr", "AsStrFromPtr", "AsUtf8FromPtr", "BytesForInteger",
    "GetOneByte", "Utf8Concat5", "Utf8Len", "CharLen", "IsUtf8LeadByte", "_CountCharsInUtf8Ptr",
    "CharOffsetForUtf8Offset", "_NonInlineUcs4CharAtUtf8Pos", "TextPosInfo", "Intern",
    "IsSequenceOfStrings",
}
HELPERS = [
    "OrdAt", "Utf8Concat2", "Utf8Concat3", "Utf8Concat4", "GetUtf8Ptr", "AdjustUtf8Pos",
    "Ucs4CharAtUtf8Pos", "IsSpaceAtUtf8Pos", "IsDigitAtUtf8Pos", "IsAlnumAtUtf8Pos",
    "IsIdentifierCharAtUtf8Pos", "PtrFindByte", "BytesFindByte",
]


def test_entry_table_lists_the_seventeen_entries():
    table = u.__typed_entries__
    assert set(table) == ENTRIES
    assert all(type(c).__name__ == "PyCapsule" for c in table.values())


def test_python_visible_names():
    for name in HELPERS + sorted(ENTRIES - {"_CountCharsInUtf8Ptr", "GetOneByte"}):
        f = getattr(u, name)
        assert f.__name__ == name and f.__qualname__ == name
        assert f.__module__ == "duvadera.utf8text"
    assert not hasattr(u, "_CountCharsInUtf8Ptr")
    assert u.GetOneByte is u._GetOneByteForPythonCode
    assert u._CTextPosInfo.__module__ == "duvadera.utf8text"
    assert u._CTextPosInfo.Advance.__qualname__ == "_CTextPosInfo.Advance"


@pytest.mark.parametrize("first, second", [
    pytest.param("utf8text", "bytestore", marks=pytest.mark.native), ("bytestore", "utf8text")])
def test_import_in_either_order(first, second):
    out = python_ok(f"""
        import duvadera.{first}, duvadera.{second}
        import duvadera.utf8text as u, duvadera.bytestore as b
        assert u.Utf8Concat5("x" * 90, "y" * 20, None, None, None) == b"x" * 90 + b"y" * 20
        assert b.OrdAt("aé", 1) == 233 and b.AdjustUtf8Pos(b"a\\xc3\\xa9b", 1, 1, 4) == 3
        print("ok")
    """)
    assert out.strip() == "ok"


@pytest.mark.native
def test_second_initialisation_is_refused():
    out = python_ok("""
        import sys, importlib
        import duvadera.utf8text
        del sys.modules["duvadera.utf8text"]
        try:
            importlib.import_module("duvadera.utf8text")
        except ImportError as e:
            print("refused:", e)
    """)
    assert out.startswith("refused:") and "duvadera.utf8text" in out


# Non-text arguments to AsStr: an assertion while assertions are on; under -O
# the call falls through to AsUtf8's ValueError.
ASSTR_CHECK = """
    import duvadera.utf8text as u
    try:
        u.AsStr(5)
    except Exception as e:
        print(type(e).__name__, str(e))
"""


@pytest.mark.native
def test_asstr_non_text_with_assertions():
    assert python_ok(ASSTR_CHECK).strip() == "AssertionError"


@pytest.mark.native
def test_asstr_non_text_optimised():
    assert python_ok(ASSTR_CHECK, "-O").strip() == "ValueError Not bytes or unicode: 5"


HELPER_CALLS = [
    ("OrdAt", ("aé", -1)), ("Utf8Concat2", ("a", b"b")), ("Utf8Concat3", ("x" * 99, "é", None)),
    ("Utf8Concat4", (None, b"\x00", "z", None)), ("GetUtf8Ptr", ("a\x00b",)),
    ("AdjustUtf8Pos", (b"a\xc3\xa9b", 2, 1, 4)), ("Ucs4CharAtUtf8Pos", (b"\xe2\x82\xac", 0, 3)),
    ("IsSpaceAtUtf8Pos", (b"\xe3\x80\x80", 0, 3)), ("IsDigitAtUtf8Pos", (b"7", 0, 1)),
    ("IsAlnumAtUtf8Pos", (b"\xc3\xa9", 0, 2)), ("IsIdentifierCharAtUtf8Pos", (b"9", 0, 1, False)),
    ("PtrFindByte", (b"abcabc", 6, 99, 3)), ("BytesFindByte", (b"\xff", -1)),
]


@pytest.mark.native
@pytest.mark.parametrize("binder", ["duvadera.bytestore", "pyrt_probe"])
def test_binding_modules_publish_the_helpers(binder):
    module = __import__(binder, fromlist=["_"])
    for name, args in HELPER_CALLS:
        own, theirs = getattr(u, name), getattr(module, name)
        assert theirs is not own and theirs.__module__ == binder
        assert theirs(*args) == own(*args), name
    with pytest.raises(ValueError):
        module.AdjustUtf8Pos(b"ab", 0, 1, 5)


# Interpreter shutdown ends daemon threads that are inside a native call while
# it runs Python code (here the iteration of a sequence written in Python).
EXIT_WITH_DAEMON_THREADS = """
    import threading, time
    import duvadera.utf8text as u

    class Names:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            if i >= 3:
                raise IndexError(i)
            return "name"

    def spin():
        names = Names()
        while True:
            u.IsSequenceOfStrings(names)

    for _ in range(4):
        threading.Thread(target=spin, daemon=True).start()
    time.sleep(0.3)
"""


def test_exit_while_daemon_threads_iterate_a_python_sequence(exits_cleanly):
    # The fault aborted about every second run; twelve runs make missing it unlikely.
    exits_cleanly(textwrap.dedent(EXIT_WITH_DAEMON_THREADS))
