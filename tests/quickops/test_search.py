"""Non-nested search (object and inline copy) and the sorted info-bytes merge."""
import pickle
import sys

import pytest

pytestmark = pytest.mark.native


def search_object(q, text, find, start, end):
    s = q.CNonNestedSearch()
    assert s.InitWith(text, find, start, end) == 0
    found = []
    while True:
        r = s.FindNext()
        if r == -1:
            return found
        found.append(r)


@pytest.fixture(params=["object", "inline", "object-by-importer"])
def search(request, q, probe):
    """Runs a search to exhaustion with the class, or with another module's
    copy of the record operations or of the class's methods."""
    if request.param == "object":
        return lambda *args: search_object(q, *args)
    if request.param == "inline":
        return probe.InlineSearch
    return probe.SearchObject


@pytest.mark.parametrize("text, find, start, end, expected", [
    (b"a;(b;c);'d;e';f", b";", 0, 15, [1, 7, 13]),
    (b"x[1,2],{3,4},y", b",", 0, 14, [6, 12]),
    (b"f'{a;b}';c", b";", 0, 10, [8]),
    (b")a;b", b";", 0, 4, []),
    (b"a;'b;c", b";", 0, 6, [1]),
    (b"a;b", b"", 0, 3, []),
    (b"abab", b"ab", 0, 4, [0, 2]),
    (b"aaa", b"aa", 0, 3, [0]),
    (b"xab", b"ab", 0, 2, []),
    ("é,x", b",", 0, 4, [2]),
    (b"(];x", b";", 0, 4, [2]),           # one depth for all bracket kinds
    (b"a;b;c", b";", 2, 5, [3]),
    (b"'''a;b''';c", b";", 0, 11, [9]),
    (b"if'a;b';c", b";", 0, 9, [7]),      # the f of "if" reads as a prefix
    (b"rb'a;b';c", b";", 0, 9, [7]),
    (b"x = '''a;b", b";", 0, 10, []),     # unterminated: to the end
    (b"(a;b);c", b"(", 0, 7, [0]),        # a match comes before its bracket meaning
])
def test_search_table(search, text, find, start, end, expected):
    assert search(text, find, start, end) == expected


def test_search_object_lifecycle(q):
    s = q.CNonNestedSearch()
    assert s.FindNext() == -1
    text = b"unique;text;" + bytes(range(1, 4))
    before = sys.getrefcount(text)
    s.InitWith(text, b";", 0, len(text))
    assert sys.getrefcount(text) == before + 1
    assert s.FindNext() == 6
    s.Clear()
    assert sys.getrefcount(text) == before
    assert s.FindNext() == -1
    s.InitWith(text, b";", 0, len(text))
    assert [s.FindNext(), s.FindNext(), s.FindNext()] == [6, 11, -1]
    assert sys.getrefcount(text) == before   # released once exhausted
    assert s.FindNext() == -1
    s.InitWith(None, b";", 0, 99)             # no text finds nothing
    assert s.FindNext() == -1


class BytesSub(bytes):
    pass


class StrSub(str):
    pass


@pytest.mark.parametrize("args, exc, message, replaced", [
    ((b"a;b", None, 0, 3), TypeError, "expected bytes, NoneType found", True),
    ((b"a;b", ";", 0, 3), TypeError,
     "Argument 'to_find_bytes' has incorrect type (expected bytes, got str)", False),
    ((BytesSub(b"a"), b";", 0, 1), TypeError, "Expected bytes, got BytesSub", False),
    ((StrSub("a"), b";", 0, 1), TypeError, "Expected unicode, got StrSub", False),
    (("\ud800", b";", 0, 1), UnicodeEncodeError, None, False),
    ((b"a;b", b";", 0, 4), AssertionError, "", True),
    ((b"a;b", b";", -1, 3), AssertionError, "", True),
    ((b"a\0;b", b";", 0, 4), AssertionError, "", True),  # counted up to the first NUL
    ((b"a;b", b";", 0), TypeError, None, False),
])
def test_search_init_errors(q, args, exc, message, replaced):
    s = q.CNonNestedSearch()
    s.InitWith(bytes(b"x;" * 50), b";", 0, 100)
    with pytest.raises(exc) as info:
        s.InitWith(*args)
    if message is not None:
        assert str(info.value) == message
    # A set-up that failed after taking the new text leaves nothing to read
    # from (the record pointed into the released text before); one refused
    # earlier leaves the previous search going.
    assert s.FindNext() == (-1 if replaced else 1)


def test_search_range_checked_under_optimize(run_optimized):
    out = run_optimized("""
        from duvadera import _quickops as q
        s = q.CNonNestedSearch()
        for start, end in [(0, 4), (-1, 3), (0, -2), (5, 1)]:
            try:
                s.InitWith(b"a;b", b";", start, end)
                print("accepted")
            except ValueError:
                print("ValueError", s.FindNext())
        s.InitWith(b"a\\0;b", b";", 0, 4)      # the real length, NULs included
        print(s.FindNext())
        print(q.JoinSortedInfoBytes if hasattr(q, "JoinSortedInfoBytes") else "typed only")
        import quickops_probe as p
        print(p.JoinSortedInfoBytes(b"a\\0;c", b"b"))
    """)
    assert out.split("\n")[:7] == ["ValueError -1"] * 4 + ["2", "typed only", "b'a\\x00;b;c'"]


def test_search_class_is_final_and_unpicklable(q):
    with pytest.raises(TypeError):
        type("Sub", (q.CNonNestedSearch,), {})
    with pytest.raises(TypeError):
        pickle.dumps(q.CNonNestedSearch())
    with pytest.raises(TypeError):
        q.CNonNestedSearch(b"x")


def test_search_pool_reuses_clean_objects(q):
    for _ in range(3):
        objs = [q.CNonNestedSearch() for _ in range(25)]
        for o in objs:
            o.InitWith(b"a;b", b";", 0, 3)
        del objs
        assert q.CNonNestedSearch().FindNext() == -1


@pytest.mark.parametrize("data, quote, stop, expected", [
    (b"x'a;b';", 1, 7, 6),
    (b"xf'{a}';", 2, 8, 7),          # starts at the f prefix
    (b"xRf'{a}';", 3, 9, 8),
    (b"'''a'''", 0, 7, 7),
    (b"'abc", 0, 4, 4),
    (b"'abc\n", 0, 5, 4),            # stops before the final line break
    (b"x'abcdef'", 1, 5, 5),         # never beyond stop_pos
])
def test_find_string_end(probe, data, quote, stop, expected):
    assert probe.FindStringEnd(data, quote, stop) == expected


@pytest.mark.parametrize("first, second, expected", [
    (b"a;c", b"b", b"a;b;c"),
    (b"a;b", b"b;c", b"a;b;c"),
    (b"ab", b"a", b"a;ab"),
    (b":b x", b":c(y;z)", b":b x;:c(y;z)"),
    (b"b;c;", b"a", b"a;b;c;"),
    (b"a;", b"b", b"a;b"),
    (b"a;a", b"b", b"a;a;b"),
    (b"x;'p;q';z", b"y", b"x;'p;q';y;z"),
    (b"\xff", b"\x01", b"\x01;\xff"),      # unsigned byte order
])
def test_join_sorted_info_bytes(probe, first, second, expected):
    assert probe.JoinSortedInfoBytes(first, second) == expected


def test_join_large_values_match_small(probe):
    for size in (1998, 1999, 2000, 5000):
        first = b";".join(b"k%06d" % i for i in range(0, size, 2))
        second = b";".join(b"k%06d" % i for i in range(1, size, 2))
        merged = probe.JoinSortedInfoBytes(first, second)
        assert merged == b";".join(sorted(first.split(b";") + second.split(b";")))
    # Combined length plus 1 exactly at the stack buffer size.
    first, second = b"a" * 1999, b"b" * 2000
    assert probe.JoinSortedInfoBytes(first, second) == first + b";" + second


def test_join_shortcuts_and_errors(probe):
    second = b"zz"
    assert probe.JoinSortedInfoBytes(b"", second) is second
    assert probe.JoinSortedInfoBytes(b"", None) is None
    first = b"yy"
    assert probe.JoinSortedInfoBytes(first, b"") is first
    for args in [(None, b"a"), (b"a", None)]:
        with pytest.raises(TypeError, match=r"^object of type 'NoneType' has no len\(\)$"):
            probe.JoinSortedInfoBytes(*args)
    with pytest.raises(AssertionError):
        probe.JoinSortedInfoBytes(b"a\0b", b"c")
    with pytest.raises(TypeError):
        probe.JoinSortedInfoBytes("a", b"c")
