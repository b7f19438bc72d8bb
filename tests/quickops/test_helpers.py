"""Clock, byte and bit helpers, and the statement lookups by line."""
import math
import time

import pytest


@pytest.fixture(params=["_quickops", "importer"])
def ns(request, q, probe):
    """The module itself, or another module with its own compiled copies."""
    return q if request.param == "_quickops" else probe


def test_clock(ns, probe):
    before = time.time()
    now = ns.GetNowTime()
    assert before <= now <= time.time()
    assert probe.TimeFuncIsClock()
    assert ns.OutOfTime(time.time()) is True      # reaching the deadline counts
    assert ns.OutOfTime(time.time() + 3600) is False
    assert ns.OutOfTime(float("nan")) is False
    assert ns.OutOfTime(end_time=0) is True
    with pytest.raises(TypeError):
        ns.OutOfTime("soon")
    with pytest.raises(TypeError):
        ns.GetNowTime(1)


@pytest.mark.parametrize("sub, whole, expected", [
    (b"", b"abc", True),
    (b"\0x", b"abc", True),      # ends at its first NUL: empty
    (b"bc", b"abc", True),
    (b"c", b"ab\0c", False),     # whole also ends at its first NUL
    (b"abcd", b"abc", False),
])
def test_str_in_str(ns, sub, whole, expected):
    assert ns.StrInStr(sub, whole) is expected
    assert ns.StrInStr(sub=sub, whole=whole) is expected


@pytest.mark.parametrize("args", [("a", b"abc"), (b"a", bytearray(b"a")), (None, b"")])
def test_str_in_str_rejects(ns, args):
    with pytest.raises(TypeError, match="^Both sub and whole must be strings$"):
        ns.StrInStr(*args)


def test_byte_tests(ns):
    q = ns
    assert [c for c in range(-128, 128) if q.IsDigit(c)] == list(range(48, 58))
    alnum = [c for c in range(-128, 128) if q.IsAlnum(c)]
    assert alnum == [c for c in range(128) if chr(c).isalnum()]
    assert q.IsAlnum(95) is False
    for f in (q.IsAlnum, q.IsDigit):
        for bad in (128, -129):
            with pytest.raises(OverflowError):
                f(bad)
        with pytest.raises(TypeError):
            f()


def test_bit_conversions(ns):
    q = ns
    assert q.ULongLongValueForDoubleBits(1.0) == 4607182418800017408
    assert q.ULongLongValueForDoubleBits(-0.0) == 9223372036854775808
    assert q.DoubleValueForULongLongBits(4607182418800017408) == 1.0
    assert q.DoubleValueForPyIntBits(-4616189618054758400) == -1.0
    assert q.DoubleValueForULongLongBits(13830554455654793216) == -1.0
    assert math.isnan(q.DoubleValueForPyIntBits(-1))
    assert q.DoubleValueForPyIntBits((1 << 70) + 4607182418800017408) == 1.0
    with pytest.raises(OverflowError, match="can't convert negative value to unsigned PY_LONG_LONG"):
        q.DoubleValueForULongLongBits(-4616189618054758400)
    with pytest.raises(OverflowError):
        q.DoubleValueForULongLongBits(1 << 64)
    with pytest.raises(TypeError):
        q.DoubleValueForPyIntBits(1.5)
    with pytest.raises(TypeError) as info:
        q.ULongLongValueForDoubleBits(1.0, 2.0)
    assert "ULongLongValueForDoubleBits" in str(info.value)


def test_locations_equal(ns):
    q = ns
    a, b = [1], [1]
    assert q.LocationsEqual(a, a) is True
    assert q.LocationsEqual(a, b) is False
    assert q.LocationsEqual(None, None) is True
    assert q.LocationsEqual(loc1=None, loc2=a) is False


class Stmt:
    def __init__(self, first, count):
        self.fFirstLine = first
        self.fLineCount = count

    def __repr__(self):
        return "Stmt(%d, %d)" % (self.fFirstLine, self.fLineCount)


def stmts(*pairs):
    return [Stmt(f, c) for f, c in pairs]


@pytest.mark.parametrize("pairs, lineno, expected", [
    ((), 5, 0),
    (((1, 1), (5, 2)), 0, 0),
    (((1, 1), (5, 2)), 1, 0),
    (((1, 1), (5, 2)), 3, 1),
    (((1, 1), (5, 2)), 6, 1),
    (((1, 1), (5, 2)), 10, 2),
    (((1, 3), (4, 1)), 2, 0),
    (((1, 1), (3, 0), (3, 0), (3, 1), (5, 1)), 3, 1),
    (((2, 0), (2, 0), (2, 0), (2, 0)), 2, 0),
    (((1, 1), (2, 1), (3, 1), (4, 1), (5, 1), (6, 1), (7, 1)), 6, 5),
])
def test_index_for_lineno(q, pairs, lineno, expected):
    assert q.IndexForLineno(stmts(*pairs), lineno) == expected
    assert q.IndexForLineno(logical_list=stmts(*pairs), lineno=lineno) == expected


def test_find_index_of_logical(q):
    lst = stmts((1, 1), (2, 1), (2, 1), (3, 1))
    assert q.FindIndexOfLogical(lst, lst[2]) == 2
    assert q.FindIndexOfLogical(lst, lst[3]) == 3
    assert q.FindIndexOfLogical(lst, Stmt(2, 1)) == -1
    assert q.FindIndexOfLogical([], lst[0]) == -1
    # The walk only meets statements sharing the first line of the one found.
    spanning = stmts((1, 5), (3, 1))
    assert q.FindIndexOfLogical(spanning, spanning[1]) == 1
    covered = stmts((0, 1), (1, 5), (3, 1))
    assert q.FindIndexOfLogical(covered, covered[2]) == -1


@pytest.mark.parametrize("func", ["IndexForLineno", "FindIndexOfLogical"])
def test_lookup_argument_errors(q, func):
    f = getattr(q, func)
    second = 1 if func == "IndexForLineno" else Stmt(1, 1)
    with pytest.raises(TypeError, match=r"^object of type 'NoneType' has no len\(\)$"):
        f(None, second)
    with pytest.raises(TypeError) as info:
        f((Stmt(1, 1),), second)
    assert str(info.value) == \
        "Argument 'logical_list' has incorrect type (expected list, got tuple)"
    with pytest.raises(AttributeError):
        f([object()], second)


def test_find_index_of_logical_needs_an_integer_line(q):
    with pytest.raises(AttributeError):
        q.FindIndexOfLogical([], object())
    with pytest.raises(TypeError):
        q.FindIndexOfLogical([], Stmt("1", 1))


class Shrinking(int):
    """A line number whose comparisons empty the list they are read from."""
    victim = None

    def _shrink(self):
        if Shrinking.victim is not None:
            del Shrinking.victim[:]

    def __gt__(self, other):
        self._shrink()
        return int(self) > other

    def __eq__(self, other):
        self._shrink()
        return int(self) == other

    def __ne__(self, other):
        self._shrink()
        return int(self) != other

    __hash__ = int.__hash__


@pytest.mark.parametrize("target", [0, 3, 5, 9])
def test_lookups_survive_lists_changed_by_comparisons(q, target):
    lst = [Stmt(Shrinking(i), 1) for i in range(8)]
    Shrinking.victim = lst
    try:
        with pytest.raises(RuntimeError, match="changed size"):
            q.IndexForLineno(lst, target)
    finally:
        Shrinking.victim = None
    lst = [Stmt(Shrinking(3), 1) for _ in range(8)]
    logical = lst[6]
    Shrinking.victim = lst
    try:
        with pytest.raises(RuntimeError, match="changed size"):
            q.FindIndexOfLogical(lst, logical)
    finally:
        Shrinking.victim = None
