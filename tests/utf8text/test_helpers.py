"""The position helpers every importing module compiles in, via their Python forms."""
import pytest

import duvadera.utf8text as u

pytestmark = pytest.mark.native

P = b"a\xc3\xa9b"


class BytesSub(bytes):
    pass


@pytest.mark.parametrize("pos, diff, end_pos, expected", [
    (2, 0, 4, 1), (0, 1, 4, 1), (1, 1, 4, 3), (3, 1, 4, 4), (3, 5, 4, 4), (4, 1, 4, 5),
    (4, -1, 4, 3), (3, -1, 4, 1), (0, -1, 4, -1), (3, -9, 4, -1), (-1, 1, 4, 0), (-1, -1, 4, -1),
    (2, 1, 4, 3), (1, 2, 4, 4), (0, 0, 0, 0),
])
def test_adjust_utf8_pos(pos, diff, end_pos, expected):
    assert u.AdjustUtf8Pos(P, pos, diff, end_pos) == expected


def test_adjust_utf8_pos_without_character_start():
    p = b"\x80\x80a"
    assert u.AdjustUtf8Pos(p, 1, 0, 3) == -1
    assert u.AdjustUtf8Pos(p, 1, 1, 3) == 2


@pytest.mark.parametrize("s, i, expected", [
    ("aé", 1, 233), ("aé", -1, 233), (b"\xc3\xa9", 0, 195), (b"ab", -1, 98), ("😀", 0, 0x1F600),
])
def test_ord_at(s, i, expected):
    assert u.OrdAt(s, i) == expected


@pytest.mark.parametrize("s, i, exc, message", [
    ("ab", 2, IndexError, "string index out of range"),
    ("ab", -3, IndexError, "string index out of range"),
    (b"ab", 2, IndexError, "index out of range"),
    (bytearray(b"a"), 0, TypeError, "Expected unicode, got bytearray"),
    (None, 0, TypeError, "Expected unicode, got NoneType"),
    (BytesSub(b"a"), 0, TypeError, "Expected bytes, got BytesSub"),
])
def test_ord_at_errors(s, i, exc, message):
    with pytest.raises(exc) as info:
        u.OrdAt(s, i)
    assert str(info.value) == message


def test_concat_helpers():
    assert u.Utf8Concat2("a", b"b") == b"ab"
    assert u.Utf8Concat3(None, None, None) == b""
    assert u.Utf8Concat4("é", None, b"x", "y" * 200) == "é".encode() + b"x" + b"y" * 200
    with pytest.raises(TypeError, match="^Expected unicode, got float$"):
        u.Utf8Concat2(1.0, "a")


def test_get_utf8_ptr():
    assert u.GetUtf8Ptr("a\x00b") == b"a"
    assert u.GetUtf8Ptr(b"xyz") == b"xyz"
    assert u.GetUtf8Ptr(BytesSub(b"q")) == b"q"
    assert u.GetUtf8Ptr("é") == b"\xc3\xa9"
    with pytest.raises(TypeError):
        u.GetUtf8Ptr(None)
    with pytest.raises(TypeError, match="^Expected unicode, got bytearray$"):
        u.GetUtf8Ptr(bytearray(b"a"))
    with pytest.raises(UnicodeEncodeError):
        u.GetUtf8Ptr("\ud800")


@pytest.mark.parametrize("args, expected", [
    ((b"abc", 3, 3), "\x00"), ((b"abc", 1, 3), "b"), ((b"abc", 5, 3), "\x00"),
    ((b"x\xe2\x82\xac", 1, 4), "€"), ((b"x\xe2\x82\xac", 2, 4), "\ufffd"),
])
def test_ucs4_char_at(args, expected):
    assert u.Ucs4CharAtUtf8Pos(*args) == expected


@pytest.mark.parametrize("func, data, expected", [
    (u.IsSpaceAtUtf8Pos, b"\x0b", True),
    (u.IsSpaceAtUtf8Pos, b" ", True),
    (u.IsSpaceAtUtf8Pos, b"\x1c", False),  # ASCII uses the C library's set
    (u.IsSpaceAtUtf8Pos, "\u3000x".encode(), True),
    (u.IsSpaceAtUtf8Pos, "\u00a0".encode(), True),
    (u.IsSpaceAtUtf8Pos, b"a", False),
    (u.IsDigitAtUtf8Pos, b"7", True),
    (u.IsDigitAtUtf8Pos, "\u0663".encode(), True),
    (u.IsDigitAtUtf8Pos, "\u00b2".encode(), True),
    (u.IsDigitAtUtf8Pos, b"x", False),
    (u.IsAlnumAtUtf8Pos, b"Z", True),
    (u.IsAlnumAtUtf8Pos, b"_", False),
    (u.IsAlnumAtUtf8Pos, "é".encode(), True),
    (u.IsAlnumAtUtf8Pos, "\u2167".encode(), True),  # numeric only
    (u.IsAlnumAtUtf8Pos, "€".encode(), False),
])
def test_classification(func, data, expected):
    assert func(data, 0, len(data)) is expected
    assert func(data, len(data), len(data)) is False


@pytest.mark.parametrize("data, initial, expected", [
    (b"9", True, False), (b"9", False, True), (b"_", True, True), (b"$", False, False),
    ("é".encode(), True, True), ("\u0663".encode(), True, False), ("\u0663".encode(), False, True),
    ("€".encode(), False, False), (b"\xc3", False, False),
])
def test_identifier_char(data, initial, expected):
    assert u.IsIdentifierCharAtUtf8Pos(data, 0, len(data), initial) is expected


def test_identifier_initial_takes_truth_value():
    assert u.IsIdentifierCharAtUtf8Pos(b"9", 0, 1, []) is True
    assert u.IsIdentifierCharAtUtf8Pos(b"9", 0, 1, "yes") is False


@pytest.mark.parametrize("func, args, expected", [
    (u.PtrFindByte, (b"abcabc", 6, 99, 3), 5),
    (u.PtrFindByte, (b"abc", 3, 120, 0), -1),
    (u.PtrFindByte, (b"abcabc", 3, 99, 0), 2),
    (u.PtrFindByte, (b"abcabc", 2, 99, 0), -1),
    (u.PtrFindByte, (bytearray(b"\xffa"), 2, -1, 0), 0),
    (u.BytesFindByte, (b"\xff", -1), 0),
    (u.BytesFindByte, (b"abca", 97, 1), 3),
])
def test_find_byte(func, args, expected):
    assert func(*args) == expected


@pytest.mark.parametrize("func, args, exc, message", [
    (u.PtrFindByte, (b"abc", 3, 97, 3), ValueError, "Invalid start"),
    (u.PtrFindByte, (b"abc", 3, 97, -1), ValueError, "Invalid start"),
    (u.PtrFindByte, (b"abc", -1, 97, 0), ValueError, "Invalid start"),
    (u.PtrFindByte, (b"abc", 0, 97, 0), ValueError, "Invalid start"),
    (u.PtrFindByte, (b"abc", 9, 97, 9), ValueError, "Invalid start"),
    (u.BytesFindByte, (b"", 97), ValueError, "Invalid start"),
    (u.BytesFindByte, (b"a", 200), OverflowError, "value too large to convert to char"),
    (u.BytesFindByte, (b"a", -129), OverflowError, "value too large to convert to char"),
    (u.BytesFindByte, (None, 97), TypeError, "expected bytes, NoneType found"),
    (u.BytesFindByte, (BytesSub(b"a"), 97), TypeError,
     "Argument 'b' has incorrect type (expected bytes, got BytesSub)"),
    (u.BytesFindByte, ("a", 97), TypeError,
     "Argument 'b' has incorrect type (expected bytes, got str)"),
])
def test_find_byte_errors(func, args, exc, message):
    with pytest.raises(exc) as info:
        func(*args)
    assert str(info.value) == message


# The Python forms take a buffer with positions; each position that would make
# the helper read outside the object is refused instead.
@pytest.mark.parametrize("func, args", [
    (u.AdjustUtf8Pos, (b"abc", 0, 1, 4)),
    (u.AdjustUtf8Pos, (b"abc", 9, -1, 3)),
    (u.AdjustUtf8Pos, (b"abc", -2, 1, 3)),
    (u.AdjustUtf8Pos, (b"\x80\x80", 0, 0, 50)),
    (u.Ucs4CharAtUtf8Pos, (b"abc", -1, 3)),
    (u.Ucs4CharAtUtf8Pos, (b"ab\xc3", 2, 9)),
    (u.IsSpaceAtUtf8Pos, (b"", 0, 1)),
    (u.IsDigitAtUtf8Pos, (b"a", -5, 1)),
    (u.IsAlnumAtUtf8Pos, (b"\xc3", 0, 2)),
    (u.IsIdentifierCharAtUtf8Pos, (b"a", 3, 4, True)),
    (u.PtrFindByte, (b"abc", 4, 0, 0)),
    (u._NonInlineUcs4CharAtUtf8Pos, (b"\xc3", 0, 1000)),
    (u.AsStrFromPtr, (b"abc", 0, 4)),
    (u.AsStrFromPtr, (b"abc", -1, 2)),
    (u.AsUtf8FromPtr, (bytearray(b"abc"), 2, 10)),
    (u.AsUtf8FromPtr, (b"abc", -5, 1)),
])
def test_python_forms_refuse_positions_outside_the_buffer(func, args):
    with pytest.raises(ValueError, match="outside the buffer"):
        func(*args)


@pytest.mark.parametrize("func, args", [
    (u.AdjustUtf8Pos, ("abc", 0, 1, 3)),
    (u.Ucs4CharAtUtf8Pos, (memoryview(b"a"), 0, 1)),
    (u.PtrFindByte, (None, 0, 0, 0)),
    (u.AsStrFromPtr, ("abc", 0, 1)),
    (u._NonInlineUcs4CharAtUtf8Pos, (1, 0, 1)),
])
def test_python_forms_need_a_byte_buffer(func, args):
    with pytest.raises(TypeError, match="expected bytes or bytearray"):
        func(*args)


def test_keyword_forms():
    assert u.AdjustUtf8Pos(utf8_ptr=P, pos=1, diff=1, end_pos=4) == 3
    assert u.BytesFindByte(b"aa", 97, start=1) == 1
    with pytest.raises(TypeError):
        u.PtrFindByte(b"a", 1, 97)


class Shrinking:
    """An integer (or truth value) whose conversion empties the bytearray that
    is the call's buffer: the buffer's data must be taken after it."""

    def __init__(self, buf, value):
        self.buf, self.value = buf, value

    def __index__(self):
        del self.buf[:]
        return self.value

    def __bool__(self):
        del self.buf[:]
        return bool(self.value)


@pytest.mark.parametrize("call", [
    lambda b: u.AdjustUtf8Pos(b, 0, 100, Shrinking(b, 2000)),
    lambda b: u.Ucs4CharAtUtf8Pos(b, 100, Shrinking(b, 2000)),
    lambda b: u.IsSpaceAtUtf8Pos(b, Shrinking(b, 100), 2000),
    lambda b: u.IsIdentifierCharAtUtf8Pos(b, 100, 2000, Shrinking(b, 0)),
    lambda b: u.PtrFindByte(b, 2000, Shrinking(b, 0), 0),
    lambda b: u.AsUtf8FromPtr(b, 0, Shrinking(b, 2000)),
    lambda b: u.AsStrFromPtr(b, Shrinking(b, 0), 2000),
    lambda b: u._NonInlineUcs4CharAtUtf8Pos(b, 101, Shrinking(b, 2000)),
])
def test_bytearray_emptied_by_a_conversion_is_not_read(call):
    with pytest.raises(ValueError, match="outside the buffer"):
        call(bytearray("é".encode() * 1000))
