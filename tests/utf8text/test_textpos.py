"""_CTextPosInfo: a position that advances over text."""
import pytest

import duvadera.utf8text as u

pytestmark = pytest.mark.native


@pytest.mark.parametrize("text, expected", [
    ("ab\ncd", (1, 2, 2)),
    ("é", (0, 1, 2)),
    ("\u20ac", (0, 1, 3)),
    ("\U0001F600", (0, 1, 4)),
    ("\ud800", (0, 1, 3)),
    ("a\r\nb", (1, 1, 1)),
    ("a\rb", (1, 1, 1)),
    ("a\r", (1, 0, 0)),
    ("\r\r\n", (2, 0, 0)),
    ("", (0, 0, 0)),
    ("x\n\n" + "ÿ" * 3, (2, 3, 6)),
])
def test_advance(text, expected):
    r = u.TextPosInfo()
    assert r.Advance(text) == len(text)
    assert (r.lineno, r.char_col, r.utf8_col) == expected


def test_advance_keeps_no_memory_between_calls():
    r = u.TextPosInfo()
    r.Advance("a\r")
    r.Advance("\nb")
    assert (r.lineno, r.char_col, r.utf8_col) == (2, 1, 1)


def test_columns_continue_from_starting_values():
    r = u.TextPosInfo(5, 7, 9)
    r.Advance("xy")
    assert (r.lineno, r.char_col, r.utf8_col) == (5, 9, 11)


def test_values_at_the_ends_of_the_range_wrap_around():
    top = 2**63 - 1
    r = u.TextPosInfo(top, top, top)
    r.Advance("é")
    assert (r.lineno, r.char_col, r.utf8_col) == (top, -2**63, -2**63 + 1)
    r.Advance("\n")
    assert r.lineno == -2**63


def test_construction():
    assert repr(u.TextPosInfo(3, 4, 6)) == "TextPosInfo(lineno=3, char_col=4, utf8_col=6)"
    assert repr(u.TextPosInfo(utf8_col=-1, lineno=2**63 - 1)) == \
        "TextPosInfo(lineno=9223372036854775807, char_col=0, utf8_col=-1)"
    r = u.TextPosInfo(3)
    assert r.__repr__() == repr(r)
    # Calling the class ignores any arguments.
    c = u._CTextPosInfo(1, 2, x=3)
    assert (c.lineno, c.char_col, c.utf8_col) == (0, 0, 0)
    assert type(c) is type(r) is u._CTextPosInfo


@pytest.mark.parametrize("args, exc", [((1.5,), TypeError), ((2**63,), OverflowError),
                                       ((0, 0, 0, 0), TypeError), (("1",), TypeError)])
def test_construction_errors(args, exc):
    with pytest.raises(exc):
        u.TextPosInfo(*args)


def test_copy_is_independent():
    r = u.TextPosInfo(1, 2, 3)
    c = r.Copy()
    assert c is not r and repr(c) == repr(r)
    c.Advance("abc")
    assert (r.lineno, r.char_col, r.utf8_col) == (1, 2, 3)
    assert (c.lineno, c.char_col, c.utf8_col) == (1, 5, 6)


def test_advance_errors_leave_record_unchanged():
    r = u.TextPosInfo(1, 1, 1)
    with pytest.raises(ValueError) as info:
        r.Advance(None)
    assert str(info.value) == ""
    with pytest.raises(TypeError) as info:
        r.Advance(b"x")
    assert str(info.value) == "Argument 'text' has incorrect type (expected str, got bytes)"

    class S(str):
        pass
    with pytest.raises(TypeError):
        r.Advance(S("x"))
    assert (r.lineno, r.char_col, r.utf8_col) == (1, 1, 1)


def test_fields_are_read_only_and_class_is_final():
    r = u.TextPosInfo()
    with pytest.raises(AttributeError):
        r.lineno = 3
    with pytest.raises(TypeError):
        class Sub(u._CTextPosInfo):
            pass
    assert "TextPosInfo()" in u._CTextPosInfo.__doc__


def test_records_are_reused_safely():
    # Freed records go to a free list; a reused one must come back zeroed.
    records = [u.TextPosInfo(i, i, i) for i in range(200)]
    del records
    fresh = [u._CTextPosInfo() for _ in range(200)]
    assert all((r.lineno, r.char_col, r.utf8_col) == (0, 0, 0) for r in fresh)
