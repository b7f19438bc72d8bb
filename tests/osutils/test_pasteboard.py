"""The general pasteboard of tarvutils.osextras against the stand-in
Objective-C runtime, each case in a fresh interpreter that loads it globally."""
import pytest

from oshelpers import FAKE_OBJC, FAKE_OBJC_NOSEND, run_py
from tarvutils import osextras

TEXT_TYPE = "public.utf8-plain-text"

PRELUDE = """
import ctypes, os
lib = ctypes.CDLL(%r, os.RTLD_GLOBAL)
lib.fake_objc_log.restype = ctypes.c_char_p
for name in ("fake_pb_type", "fake_pb_string", "fake_pb_data"):
    getattr(lib, name).restype = ctypes.c_void_p
from tarvutils import osextras

def add(type, string=None, data=None, type_no_utf8=False, string_no_utf8=False):
    lib.fake_pb_add(type.encode(), type_no_utf8, string.encode() if string is not None else None,
                    string_no_utf8, data, -1 if data is None else len(data))

def board():
    out = []
    for i in range(lib.fake_pb_count()):
        n = ctypes.c_long()
        s = lib.fake_pb_string(i)
        d = lib.fake_pb_data(i, ctypes.byref(n))
        out.append((ctypes.string_at(lib.fake_pb_type(i)).decode(),
                    ctypes.string_at(s).decode() if s else None,
                    ctypes.string_at(d, n.value) if d else None))
    return out

def sends():
    return lib.fake_objc_log().decode().splitlines()

def attempt(fn, *args):
    try:
        return ("ok", fn(*args))
    except Exception as e:
        return (type(e).__name__, str(e))
"""


def pasteboard(code, lib=FAKE_OBJC):
    """Runs code after the prelude; `result` comes back with the count of
    objects the module allocated and never autoreleased appended."""
    script = PRELUDE % lib + code + "\nresult = (result, lib.fake_objc_unreleased())\n"
    (result, unreleased), _ = run_py(script)
    assert unreleased == 0
    return result


def text_string():
    return [(TEXT_TYPE, "text", None)]


class TestWrite:
    def test_send_sequence_and_contents(self):
        ok, log, contents = pasteboard("""
ok = osextras.WriteGeneralPasteboard("text", {"zeta": b"\\x00z", "alpha": b"a"})
result = ok, sends(), board()
""")
        assert ok is True
        string = ["+[NSString alloc]", "-[NSString initWithUTF8String:]", "-[NSString autorelease]"]
        data = ["+[NSData alloc]", "-[NSData initWithBytes:length:]", "-[NSData autorelease]"]
        assert log == (
            string + ["+[NSPasteboard generalPasteboard]", "+[NSMutableArray arrayWithObject:]"]
            + string + ["-[NSMutableArray addObject:]"]
            + string + ["-[NSMutableArray addObject:]"]
            + ["-[NSPasteboard declareTypes:owner:]", "-[NSPasteboard setString:forType:]"]
            + string + data + ["-[NSPasteboard setData:forType:]"]
            + string + data + ["-[NSPasteboard setData:forType:]"])
        # Types in the dict's order after the string type; data with its NUL.
        assert contents == [(TEXT_TYPE, "text", None), ("zeta", None, b"\x00z"),
                            ("alpha", None, b"a")]

    @pytest.mark.parametrize("extra", ["{}", "None", "5", "[('t', b'x')]"])
    def test_without_extra_types_only_the_string(self, extra):
        ok, contents, types = pasteboard("""
add("old", data=b"x")
ok = osextras.WriteGeneralPasteboard("text", %s)
result = ok, board(), osextras.GetGeneralPasteboardTypes()
""" % extra)
        assert (ok, contents, types) == (True, text_string(), [TEXT_TYPE])

    @pytest.mark.parametrize("text, stored", [
        ("'ab\\x00cd'", "ab"),
        ("b'ab\\x00cd'", "ab"),
        ("'h\\xe9llo'.encode()", "h\u00e9llo"),
    ])
    def test_text_as_str_or_utf8_bytes_up_to_nul(self, text, stored):
        contents = pasteboard("""
osextras.WriteGeneralPasteboard(%s, {b"t\\x00x": b"d"})
result = board()
""" % text)
        assert contents == [(TEXT_TYPE, stored, None), ("t", None, b"d")]

    def test_str_value_fails_after_text_and_earlier_data_stored(self):
        outcome, contents = pasteboard("""
outcome = attempt(osextras.WriteGeneralPasteboard, "text",
                  {"t1": b"one", "t2": "not bytes", "t3": b"three"})
result = outcome, board()
""")
        assert outcome[0] == "TypeError"
        # t2 was never declared; t3 was declared but its data never came.
        assert contents == [(TEXT_TYPE, "text", None), ("t1", None, b"one"), ("t3", None, None)]

    def test_refused_text_answers_false_and_still_writes_data(self):
        ok, contents = pasteboard("""
lib.fake_objc_set(b"refuse_string", 1)
result = osextras.WriteGeneralPasteboard("text", {"t": b"d"}), board()
""")
        assert ok is False
        assert contents == [(TEXT_TYPE, None, None), ("t", None, b"d")]

    @pytest.mark.parametrize("args, error, touched", [
        ("'\\ud800', None", "UnicodeEncodeError", False),
        ("b'\\xff', None", "SystemError", False),
        ("5, None", "SystemError", False),
        ("'text', {b'\\xff': b'x'}", "SystemError", False),
        ("'text', {1: b'x'}", "SystemError", False),
    ])
    def test_conversion_failures_before_the_pasteboard_changes(self, args, error, touched):
        outcome, contents, log = pasteboard("""
add("old", data=b"x")
result = attempt(osextras.WriteGeneralPasteboard, %s), board(), sends()
""" % args)
        assert outcome[0] == error and outcome[1]
        assert contents == [("old", None, b"x")]
        assert "-[NSPasteboard declareTypes:owner:]" not in log

    def test_key_failing_after_declaration_keeps_what_was_done(self):
        # A str value leaves its key unconverted until the data walk.
        outcome, contents = pasteboard("""
result = attempt(osextras.WriteGeneralPasteboard, "text",
                 {"a": b"1", b"\\xff": "v", "c": b"3"}), board()
""")
        assert outcome[0] == "SystemError"
        assert contents == [(TEXT_TYPE, "text", None), ("a", None, b"1"), ("c", None, None)]

    def test_data_that_cannot_be_made(self):
        outcome, contents = pasteboard("""
lib.fake_objc_set(b"fail_data", 1)
result = attempt(osextras.WriteGeneralPasteboard, "text", {"t": b"d"}), board()
""")
        assert outcome[0] == "MemoryError"
        assert contents == [(TEXT_TYPE, "text", None), ("t", None, None)]


class TestRead:
    def test_text_and_requested_types(self):
        text, values = pasteboard("""
add("public.utf8-plain-text", string="h\\u00e9llo")
add("bin", data=b"\\x00\\x01")
add("empty")
values = {"bin": 1, "absent": 2, "empty": 3, "public.utf8-plain-text": 4}
result = osextras.ReadGeneralPasteboard(values), list(values.items())
""")
        assert text == "h\u00e9llo"
        assert values == [("bin", b"\x00\x01"), ("absent", 2), ("empty", None),
                          (TEXT_TYPE, "h\u00e9llo".encode())]

    @pytest.mark.parametrize("arg", ["None", "[('bin', 1)]", "5"])
    def test_non_dict_argument_only_gives_the_text(self, arg):
        text, arg_after = pasteboard("""
add("public.utf8-plain-text", string="t")
add("bin", data=b"x")
arg = %s
result = osextras.ReadGeneralPasteboard(arg), arg
""" % arg)
        assert text == "t"
        assert arg_after == eval(arg)

    @pytest.mark.parametrize("setup", ["", "add('bin', data=b'x')", "add('public.utf8-plain-text')"])
    def test_no_string_gives_none(self, setup):
        assert pasteboard(setup + "\nresult = osextras.ReadGeneralPasteboard({})") is None

    def test_string_without_utf8_form_raises_unicode_error(self):
        outcome = pasteboard("""
add("public.utf8-plain-text", string="x", string_no_utf8=True)
result = attempt(osextras.ReadGeneralPasteboard, None)
""")
        assert outcome[0] == "UnicodeError"

    def test_failing_key_keeps_values_stored_before(self):
        outcome, values = pasteboard("""
add("public.utf8-plain-text", string="t")
add("a", data=b"1")
add("c", data=b"3")
values = {"a": 0, b"\\xff": 0, "c": 0}
result = attempt(osextras.ReadGeneralPasteboard, values), list(values.values())
""")
        assert outcome[0] == "SystemError"
        assert values == [b"1", 0, 0]

    def test_finalizer_editing_the_dict_while_values_are_replaced(self):
        values = pasteboard("""
add("a", data=b"1")
add("b", data=b"2")
class Dropper:
    def __del__(self):
        values.clear()
        values.update({"b": 0, "c": 0})
values = {"a": Dropper(), "b": 5}
osextras.ReadGeneralPasteboard(values)
result = sorted(values)
""")
        assert values == ["b", "c"]


def test_types_in_order_leaving_out_names_without_utf8_form():
    types = pasteboard("""
add("public.utf8-plain-text", string="t")
add("odd", type_no_utf8=True, data=b"x")
add("com.example.\\u00e9", data=b"y")
result = osextras.GetGeneralPasteboardTypes()
""")
    assert types == [TEXT_TYPE, "com.example.\u00e9"]


def test_empty_pasteboard_has_no_types():
    assert pasteboard("result = osextras.GetGeneralPasteboardTypes()") == []


CALLS = [
    ("WriteGeneralPasteboard", ("t", None)),
    ("ReadGeneralPasteboard", ({},)),
    ("GetGeneralPasteboardTypes", ()),
]


@pytest.mark.parametrize("name, args", CALLS)
def test_without_runtime_oserror_after_argument_check(name, args):
    fn = getattr(osextras, name)
    with pytest.raises(TypeError, match=name):
        fn(*args, 1)
    with pytest.raises(OSError, match="objc_getClass"):
        fn(*args)


def test_runtime_without_msgsend_names_it():
    outcomes = pasteboard("result = [attempt(getattr(osextras, n), *a) for n, a in %r]" % CALLS,
                          lib=FAKE_OBJC_NOSEND)
    assert [o[0] for o in outcomes] == ["OSError"] * 3
    assert all("objc_msgSend" in o[1] for o in outcomes)


def test_runtime_loaded_after_a_failed_call_is_found():
    outcome, types = run_py("""
import ctypes, os
from tarvutils import osextras
try:
    osextras.GetGeneralPasteboardTypes()
except OSError as e:
    outcome = str(e)
ctypes.CDLL(%r, os.RTLD_GLOBAL)
osextras.WriteGeneralPasteboard("t", None)
result = outcome, osextras.GetGeneralPasteboardTypes()
""" % FAKE_OBJC)[0]
    assert "objc_getClass" in outcome
    assert types == [TEXT_TYPE]


def test_table_order():
    assert [n for n in vars(osextras) if not n.startswith("__")] == [
        "GetAllOpenFDs", "WriteGeneralPasteboard", "ReadGeneralPasteboard",
        "GetGeneralPasteboardTypes"]


@pytest.mark.parametrize("name", [n for n, _ in CALLS] + ["GetAllOpenFDs"])
def test_argument_formats_and_docstrings(name):
    fn = getattr(osextras, name)
    with pytest.raises(TypeError, match=r"^%s\(\) takes" % name):
        fn(1, 2, 3)
    with pytest.raises(TypeError, match="keyword"):
        fn(x=1)
    assert fn.__doc__ == ("Return list of all open file descriptors"
                          if name == "GetAllOpenFDs" else None)
