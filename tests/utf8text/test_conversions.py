"""Conversions between str and UTF-8 bytes and the measures of one in the other."""
import sys

import pytest

import duvadera.utf8text as u

pytestmark = pytest.mark.native

BIG = 2**63 - 1


class BytesSub(bytes):
    pass


class StrSub(str):
    pass


@pytest.mark.parametrize("func, args, expected", [
    (u.AsUtf8, ("héllo", 1, 3), b"\xc3\xa9l"),
    (u.AsUtf8, (b"hello", 1, 3), b"el"),
    (u.AsUtf8, (b"hello", -2), b"lo"),
    (u.AsUtf8, ("héllo", -9, 99), "héllo".encode()),
    (u.AsUtf8, ("abc", 2, 1), b""),
    (u.AsUtf8, (None,), None),
    (u.AsUnicode, (b"\xff",), "\ufffd"),
    (u.AsUnicode, (b"caf\xc3\xa9", 3), "é"),
    (u.AsUnicode, (b"caf\xc3\xa9", 4), "\ufffd"),
    (u.AsUnicode, (b"abc", 2, 1), ""),
    (u.AsUnicode, ("héllo", 1, 2), "é"),
    (u.AsUnicode, (None,), None),
    (u.AsStr, (b"abc", -2), "bc"),
    (u.AsStr, ("abc", -5, 99), "abc"),
    (u.AsStr, (b"a\xe2\x82", 0), "a\ufffd"),
    (u.AsStrFromPtr, (b"xcaf\xc3\xa9", 1, 6), "café"),
    (u.AsStrFromPtr, (bytearray(b"\xc3\xa9"), 1, 2), "\ufffd"),
    (u.AsStrFromPtr, (b"abc", 2, 1), ""),
    (u.AsUtf8FromPtr, (BytesSub(b"abc"), 1, 3), b"bc"),
    (u.AsUtf8FromPtr, (b"abc", 3, 3), b""),
    (u.BytesForInteger, (-42,), b"-42"),
    (u.BytesForInteger, (0,), b"0"),
    (u.BytesForInteger, (BIG,), str(BIG).encode()),
])
def test_conversion_results(func, args, expected):
    assert func(*args) == expected


def test_whole_range_returns_argument_itself():
    b, s = b"abc", "héllo"
    assert u.AsUtf8(b) is b
    assert u.AsUtf8(b, 0, 3) is b
    assert u.AsUnicode(s) is s
    assert u.AsStr(s, 0, 99) is s
    assert u.AsUtf8(s) == s.encode() and u.AsUtf8(s) is not u.AsUtf8(s)


def test_keyword_arguments_and_defaults():
    assert u.AsUtf8(s=b"hello", end=2) == b"he"
    assert u.AsUtf8(b"hello", start=3) == b"lo"
    assert u.AsUtf8.__defaults__ == (0, BIG)
    with pytest.raises(TypeError):
        u.AsUtf8()
    with pytest.raises(TypeError):
        u.AsUtf8(b"a", 0, 1, 2)
    with pytest.raises(TypeError):
        u.AsUtf8(b"a", bogus=1)


class Idx:
    def __index__(self):
        return 1


def test_integer_arguments_use_index():
    assert u.AsUtf8(b"hello", Idx()) == b"ello"
    with pytest.raises(TypeError):
        u.AsUtf8(b"hello", 1.0)
    with pytest.raises(OverflowError):
        u.AsUtf8(b"hello", 2**63)


@pytest.mark.parametrize("func, arg, exc, message", [
    (u.AsUtf8, 5, ValueError, "Not bytes or unicode: 5"),
    (u.AsUtf8, BytesSub(b"a"), TypeError, "Expected bytes, got BytesSub"),
    (u.AsUtf8, StrSub("a"), TypeError, "Expected unicode, got StrSub"),
    (u.AsUnicode, bytearray(b"a"), ValueError, "Not a bytes or unicode instance"),
    (u.AsUnicode, BytesSub(b"a"), TypeError, "Expected bytes, got BytesSub"),
    (u.AsUnicode, StrSub("a"), TypeError, "Expected unicode, got StrSub"),
    (u.AsStr, BytesSub(b"a"), TypeError, "Expected bytes, got BytesSub"),
    (u.AsStr, StrSub("a"), TypeError, "Expected unicode, got StrSub"),
    (u.Utf8Len, None, TypeError, "object of type 'NoneType' has no len()"),
    (u.Utf8Len, 5, TypeError, "Expected unicode, got int"),
    (u.Utf8Len, BytesSub(b"a"), TypeError, "Expected bytes, got BytesSub"),
    (u.CharLen, None, TypeError, "object of type 'NoneType' has no len()"),
    (u.CharLen, bytearray(b"a"), TypeError, "Expected unicode, got bytearray"),
    (u.CharLen, StrSub("a"), TypeError, "Expected unicode, got StrSub"),
])
def test_conversion_errors(func, arg, exc, message):
    with pytest.raises(exc) as info:
        func(arg)
    assert str(info.value) == message
    assert type(info.value) is exc


@pytest.mark.parametrize("func", [u.AsUtf8, u.Utf8Len, u.CharOffsetForUtf8Offset])
def test_lone_surrogate_cannot_be_encoded(func):
    args = ("a\ud800",) if func is not u.CharOffsetForUtf8Offset else ("a\ud800", 1)
    with pytest.raises(UnicodeEncodeError):
        func(*args)


@pytest.mark.parametrize("args, expected", [
    (("héllo",), 6), (("héllo", 1, 2), 2), (("hello", 1, 3), 2), ((b"abc", 5), 0),
    (("a€😀", 1), 7), (("a€😀", -1), 4), (("",), 0), ((b"abc", -2, BIG), 2), (("abc", 2, 1), 0),
])
def test_utf8len(args, expected):
    assert u.Utf8Len(*args) == expected


@pytest.mark.parametrize("args, expected", [
    ((b"h\xc3\xa9llo",), 5), ((b"h\xc3\xa9llo", 3), 3), (("héllo", 1, 3), 2),
    ((b"\x80\x80",), 0), ((b"",), 0), (("abc", 3, 1), 0),
    ((("é" * 20).encode() + b"x",), 21),  # long enough for the word-at-a-time count
])
def test_charlen(args, expected):
    assert u.CharLen(*args) == expected


@pytest.mark.parametrize("s, offset, expected", [
    ("héllo", 3, 2), ("héllo", 2, 2), ("héllo", -1, 4), ("hello", 99, 5), ("hello", -99, 0),
    ("hello", -2, 3), (b"h\xc3\xa9llo", 3, 2), ("日本語テキスト" * 3, 9, 3), ("", 5, 0),
])
def test_char_offset_for_utf8_offset(s, offset, expected):
    assert u.CharOffsetForUtf8Offset(s, offset) == expected


@pytest.mark.parametrize("arg, exc, message", [
    (None, TypeError, "object of type 'NoneType' has no len()"),
    (StrSub("a"), TypeError, "Expected unicode, got StrSub"),
    (BytesSub(b"a"), TypeError, "Expected bytes, got BytesSub"),
    (bytearray(b"a"), ValueError, "s must be a bytes or unicode instance"),
    (5, ValueError, "s must be a bytes or unicode instance"),
])
def test_char_offset_errors(arg, exc, message):
    with pytest.raises(exc, match="^" + __import__("re").escape(message) + "$"):
        u.CharOffsetForUtf8Offset(arg, 0)


def test_is_utf8_lead_byte():
    assert [u.IsUtf8LeadByte(b) for b in (0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC3, 0xFF)] == \
        [True, True, False, False, True, True, True]
    with pytest.raises(OverflowError, match="^value too large to convert to unsigned char$"):
        u.IsUtf8LeadByte(256)
    with pytest.raises(OverflowError, match="^can't convert negative value to unsigned char$"):
        u.IsUtf8LeadByte(-1)


def test_get_one_byte_python_form():
    assert u.GetOneByte is u._GetOneByteForPythonCode
    assert u.GetOneByte(b"abc", -1) == b"c"
    assert u.GetOneByte(b"abc", 3) == b""
    assert u.GetOneByte("héllo", 1) == "é"
    assert u.GetOneByte(b"abc", 2**63 - 1) == b""
    with pytest.raises(TypeError, match="^'int' object is unsliceable$"):
        u.GetOneByte(5, 0)
    with pytest.raises(TypeError):
        u.GetOneByte(5, -1)  # len() of an int


@pytest.mark.parametrize("args, expected", [
    ((b"caf\xc3\xa9", 3, 5), "é"),
    ((b"caf\xc3\xa9", 4, 5), "\ufffd"),
    ((b"abc", 3, 3), "\x00"),
    ((b"abc", 1, 3), "b"),
    ((b"abc", -1, 3), "\x00"),
    ((b"\xe2\x82\xac", 0, 2), "\ufffd"),   # continuation bytes cut off by end_pos
    ((b"\xf0\x9f\x98\x80", 0, 4), "😀"),
    ((b"\xc3\xa9\xa9", 0, 3), "é"),         # a stray continuation byte after it
    ((bytearray(b"\xc3\xa9"), 0, 2), "é"),
])
def test_non_inline_char_at(args, expected):
    assert u._NonInlineUcs4CharAtUtf8Pos(*args) == expected


def _two_to_four_byte_sequences():
    leads = [0x80, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF]
    seconds = [0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0]
    for a in leads:
        for b in seconds:
            for tail in (b"", b"\x80", b"\x80\x80", b"A\x80"):
                yield bytes([a, b]) + tail


def test_char_at_agrees_with_interpreter_decoding():
    for data in _two_to_four_byte_sequences():
        end = len(data)
        # The interpreter's lenient decoding of the character run at 0.
        nxt = 1
        while nxt < end and 0x80 <= data[nxt] <= 0xBF:
            nxt += 1
        try:
            expected = data[:nxt].decode("utf-8")[0]
        except UnicodeDecodeError:
            expected = data[:nxt].decode("utf-8", "replace")[0]
        assert u._NonInlineUcs4CharAtUtf8Pos(data, 0, end) == expected, data


@pytest.mark.parametrize("pieces, expected", [
    (("a", None, b"b", "é", None), b"ab\xc3\xa9"),
    ((None,) * 5, b""),
    (("x" * 100, None, None, None, None), b"x" * 100),
    (("x" * 100, "y", None, None, None), b"x" * 100 + b"y"),
    ((BytesSub(b"s"), "t", None, None, "é" * 60), b"st" + "é".encode() * 60),
])
def test_utf8concat5(pieces, expected):
    assert u.Utf8Concat5(*pieces) == expected


def test_utf8concat5_large_pieces_keep_nul_bytes():
    pieces = ["a" * 30, "b" * 14 + "\x00" + "b" * 15, b"c" * 30, "d" * 30, "e" * 30]
    result = u.Utf8Concat5(*pieces)
    assert result == b"".join(p.encode() if isinstance(p, str) else p for p in pieces)
    assert len(result) == 150


@pytest.mark.parametrize("pieces", [(1, None, None, None, None), ("x" * 120, 1, None, None, None)])
def test_utf8concat5_rejects_other_types(pieces):
    with pytest.raises(TypeError, match="^Expected unicode, got int$"):
        u.Utf8Concat5(*pieces)


def test_intern():
    s = "".join(["ab", "c"])
    assert u.Intern(s) is sys.intern("abc")
    with pytest.raises(TypeError) as info:
        u.Intern(b"x")
    assert str(info.value) == "Argument 's' has incorrect type (expected str, got bytes)"
    with pytest.raises(TypeError):
        u.Intern(None)  # sys.intern's own error


def _gen(items):
    yield from items


def _failing():
    yield "a"
    raise KeyError("boom")


@pytest.mark.parametrize("o, expected", [
    (["a", b"b"], True), ([], True), (("a", 1), False), ("abc", True), ((), True),
    (_gen(["a", StrSub("x"), BytesSub(b"y")]), True), (_gen(["a", None]), False),
    ({"a": 1}, True), (["a", bytearray()], False),
])
def test_is_sequence_of_strings(o, expected):
    assert u.IsSequenceOfStrings(o) is expected


def test_is_sequence_of_strings_errors():
    with pytest.raises(TypeError):
        u.IsSequenceOfStrings(5)
    with pytest.raises(KeyError):
        u.IsSequenceOfStrings(_failing())
