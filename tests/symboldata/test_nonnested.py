"""Non-nested scanning: finds and splits outside brackets and string literals, the pooled search
object, the byte stepper, and the token-list helpers."""
import random

import pytest

import duvadera.symboldata as sd
import oracle
import symboldata_probe as probe


@pytest.mark.parametrize("text, s, kw, found", [
    (b"f(a,b),c", b",", {}, 6),
    (b"f(a,b),c", b",", {"start": 2}, 3),
    (b"x='a,b',y", b",", {}, 7),
    (b"'ab,c", b",", {}, -1),
    (b"a),b", b",", {}, -1),
    (b"a)", b")", {}, 1),
    (b"a(b)", b"(", {}, 1),
    (b"f(a(b)c)d", b")", {"start": 2}, 7),
    (b"a,b", b"", {}, -1),
    (b"a,b,c", b",", {"end": -1}, 1),
    (b"a,b,c", b",", {"start": 2, "end": 99}, 3),
    (b"a.b.c", b".", {"reverse": True}, 3),
    (b"a.b.", b".", {"reverse": True}, 3),
    (b"(a.b).c", b".", {"reverse": True}, 5),
    (b"abc", b".", {"reverse": True}, -1),
    (b"a::b::c", b"::", {"reverse": True}, 4),
    (b"x=f'{a,b}',c", b",", {}, 10),
    (b"x=fr'\\',c", b",", {}, -1),
])
def test_find_bytes(text, s, kw, found):
    assert sd.NonNestedFindBytes(text, s, **kw) == found


@pytest.mark.parametrize("text, s, found", [("é,x", ",", 1), ("é,x".encode(), ",", 2), ("a,é", b",", 1),
                                            (b"x,y", ",", 1), ("", ",", -1)])
def test_find_counts_characters_in_non_ascii_str(text, s, found):
    assert sd.NonNestedFind(text, s) == found
    assert sd.NonNestedFindStr(text, s) == found


@pytest.mark.parametrize("call, error, message", [
    (lambda: sd.NonNestedFindBytes(None, b","), TypeError, "object of type 'NoneType' has no len()"),
    (lambda: sd.NonNestedFindBytes(b"a", None), TypeError, "expected bytes, NoneType found"),
    (lambda: sd.NonNestedFindBytes("a", b","), TypeError, "Argument 'text_bytes' has incorrect type"),
    (lambda: sd.NonNestedFind(None, ","), TypeError, "object of type 'NoneType' has no len()"),
    (lambda: sd.NonNestedFind(1, ","), ValueError, "Not bytes or unicode"),
    (lambda: sd.NonNestedFindBytes(b"a", b",", -1), AssertionError, ""),
    (lambda: sd.NonNestedFindBytes(b"a", b",", 5), AssertionError, ""),
])
def test_find_failures(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("text, sep, kw, parts", [
    ("a,b,", ",", {}, ["a", "b"]),
    (",a", ",", {}, ["", "a"]),
    ("a,,b", ",", {}, ["a", "", "b"]),
    ("", ",", {}, [""]),
    (b"", b",", {}, [b""]),
    ("abc", ",", {"start": 1, "end": 1}, []),
    ("f(a, b), c", ",", {"strip": True}, ["f(a, b)", "c"]),
    (b"a,b", b",", {}, [b"a", b"b"]),
    (bytearray(b"a,b"), ",", {}, [b"a", b"b"]),
    ("a,b,c", ",", {"start": -3}, ["b", "c"]),
    ("é,(x,y),ü", ",", {"start": 2}, ["(x,y)", "ü"]),
    (b"\xff,\xfe", b",", {}, [b"\xff", b"\xfe"]),
])
def test_split(text, sep, kw, parts):
    assert sd.NonNestedSplit(text, sep, **kw) == parts


def test_split_forms_check_their_types():
    assert sd.NonNestedSplitUnicode("a.b", ".", 0, 9, False) == ["a", "b"]
    assert sd.NonNestedSplitBytes(b"a.b", b".", 0, 9, True) == [b"a", b"b"]
    assert sd._NonNestedSplitImpl("a.b", b".", 0, 3, False) == ["a", "b"]
    with pytest.raises(TypeError, match="Argument 'text' has incorrect type"):
        sd.NonNestedSplitUnicode(b"a", ".", 0, 1, False)
    with pytest.raises(TypeError, match="Argument 'sep' has incorrect type"):
        sd.NonNestedSplitBytes(b"a", ".", 0, 1, False)
    with pytest.raises(TypeError, match="Argument 'sep_bytes' has incorrect type"):
        sd._NonNestedSplitImpl("a", ".", 0, 1, False)


@pytest.mark.parametrize("text, sep, error, message", [
    ("a", "", ValueError, "sep must be a single ascii char with ord"),
    ("a", ",,", ValueError, "sep must be a single ascii char with ord"),
    ("a", "é", ValueError, "sep must be a single ascii char with ord"),
    ("a", None, TypeError, "object of type 'NoneType' has no len()"),
    (None, ",", TypeError, "object of type 'NoneType' has no len()"),
    ([1], ",", TypeError, "Expected unicode, got list"),
    (5, ",", TypeError, "object of type 'int' has no len()"),
])
def test_split_failures(text, sep, error, message):
    with pytest.raises(error, match=message):
        sd.NonNestedSplit(text, sep)


def test_search_pool():
    before = sd._ObtainNonNestedSearch()
    sd._ReleaseNonNestedSearch(before)
    for _ in range(3):
        sd.NonNestedSplit("a,b", ",")
    held = sd._ObtainNonNestedSearch()
    assert held is before and held.FindNext() == -1  # one object, holding no text
    assert sd._ObtainNonNestedSearch() is not held  # an empty pool makes a new one
    sd._ReleaseNonNestedSearch(None)
    sd.NonNestedSplit("a,b", ",")
    fresh = sd._ObtainNonNestedSearch()
    assert fresh is not held and fresh.FindNext() == -1
    with pytest.raises(TypeError, match="non_nested"):
        sd._ReleaseNonNestedSearch(1)
    sd._ReleaseNonNestedSearch(fresh)


def test_a_split_clears_an_object_released_with_text():
    search = sd._ObtainNonNestedSearch()
    search.InitWith(b"x,y", b",", 0, 3)
    sd._ReleaseNonNestedSearch(search)
    sd.NonNestedSplit("a", ",")
    again = sd._ObtainNonNestedSearch()
    assert again is search and again.FindNext() == -1
    sd._ReleaseNonNestedSearch(again)


@pytest.mark.parametrize("text, pos, end, nxt", [
    (b"(a,b)c", 0, 6, 5), (b"(a,b)c", 5, 6, 6), (b"(a,b)c", 6, 6, -1), (b"'x'y", 0, 4, 3), (b"[a", 0, 2, 2),
    (b"fr'x'", 0, 5, 1), (b"fr'x'", 1, 5, 2), (b"fr'x'", 2, 5, 5), (b")(a)", 0, 4, 1), (b"'", 0, 1, 1),
])
def test_next_non_nested_index(text, pos, end, nxt):
    assert sd.NextNonNestedUtf8PtrIndex(text, pos, end) == nxt
    assert probe.entry_next_index(text, pos, end) == nxt


@pytest.mark.parametrize("text, pos, end, nxt", [(b")(a)", 0, 4, 2), (b"(a", 0, 2, 2), (b"'abc", 0, 4, 4),
                                                 (b"ab", 0, 2, 1), (b"x(y)", 1, 4, 4)])
def test_non_inline_unit_end(text, pos, end, nxt):
    assert sd._NonInlineNextNonNestedUtf8PtrIndex(text, pos, end) == nxt


@pytest.mark.parametrize("call", [
    lambda: sd.NextNonNestedUtf8PtrIndex(b"ab", 0, 3),
    lambda: sd.NextNonNestedUtf8PtrIndex(b"ab", -1, 2),
    lambda: sd._NonInlineNextNonNestedUtf8PtrIndex(b"ab", 0, 9),
    lambda: sd._CreateSinglePart(b"abc", 0, 4, True, False),
    lambda: sd._CreateSinglePart(b"abc", -1, 2, True, False),
    lambda: sd._CountPriorSlashesUnicode("ab", -1),
])
def test_buffer_offsets_outside_are_refused(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("args, part", [
    ((b" ab ", 0, 4, True, True), "ab"), ((bytearray(b" ab "), 1, 3, False, False), b"ab"),
    ((b"\xff\xfe", 0, 2, True, False), "\ufffd\ufffd"), ((b"abc", 2, 1, True, False), ""),
    ((b"abc", 2, 1, False, False), b""),
])
def test_create_single_part(args, part):
    assert sd._CreateSinglePart(*args) == part


@pytest.mark.parametrize("toks, pos, end", [(["(", "a", ")", "b"], 0, 2), (["a"], 0, 0), (["(", "a"], 0, 2),
                                            (["(", "", "a", "]", "b"], 0, 3), (["x", "(", ")"], -2, -1)])
def test_find_nesting_end(toks, pos, end):
    assert sd.FindNestingEnd(toks, pos) == end


@pytest.mark.parametrize("toks, pos, error, message", [
    (None, 0, TypeError, "has no len"), ((), 0, TypeError, "tok_list"), ([1], 0, TypeError, "Expected unicode"),
    ([None], 0, TypeError, "has no len"), (["a"], -3, IndexError, "")])
def test_find_nesting_end_failures(toks, pos, error, message):
    with pytest.raises(error, match=message):
        sd.FindNestingEnd(toks, pos)


@pytest.mark.parametrize("toks, tok, start, found", [
    (["f", "(", ",", ")", ","], ",", 0, 4), (["a"], ",", 0, 1), (["a", ","], ",", 5, 2),
    ([b"(", b")", b","], ",", 0, 2), (["(", ")"], ")", 0, 1),
])
def test_find_non_nested_token(toks, tok, start, found):
    assert sd.FindNonNestedTokenInList(toks, tok, start) == found


def test_find_non_nested_token_failures():
    with pytest.raises(IndexError, match="string index out of range"):
        sd.FindNonNestedTokenInList([""], ",", 0)
    with pytest.raises(TypeError, match="has no len"):
        sd.FindNonNestedTokenInList(None, ",", 0)
    with pytest.raises(OverflowError):
        sd.FindNonNestedTokenInList([], ",", 2 ** 40)


@pytest.mark.parametrize("text, i, count", [("\\\\a", 2, 2), ("\\\\a", 0, 0), ("a\\b", 2, 1), ("ab", 2, 0)])
def test_count_prior_slashes(text, i, count):
    assert sd._CountPriorSlashesUnicode(text, i) == count


def test_count_prior_slashes_failures():
    with pytest.raises(ValueError, match="text cannot be None"):
        sd._CountPriorSlashesUnicode(None, 1)
    with pytest.raises(TypeError, match="Argument 'text'"):
        sd._CountPriorSlashesUnicode(b"a", 1)
    with pytest.raises(IndexError, match="string index out of range"):
        sd._CountPriorSlashesUnicode("ab", 3)


@pytest.mark.parametrize("text, pos, end", [("x'ab'", 1, 5), ("abc", 1, 1), (b"x'ab'", 1, 1), ('"a"', -3, 3)])
def test_find_string_end(text, pos, end):
    assert sd.FindStringEnd(text, pos) == end


# ---------------------------------------------------------------------------
# The nesting rule against a pure-Python model, on random texts with
# brackets, quotes, prefixes and f-strings (whose replacement fields hold
# brackets and nested literals). Literals that are not closed are plain ones:
# for an f-string left open the module reads the tokenizer's answer, which
# stops at the last token inside it.

def test_split_and_find_follow_the_nesting_model():
    rnd = random.Random(20240613)
    for _ in range(6000):
        text = oracle.random_text(rnd)
        for sep in b",.; |":
            found = oracle.matches(text, sep)
            assert sd.NonNestedSplit(text, bytes([sep])) == oracle.split(text, sep), text
            assert sd.NonNestedFindBytes(text, bytes([sep])) == (found[0] if found else -1), text
            assert sd.NonNestedFindBytes(text, bytes([sep]), reverse=True) == (found[-1] if found else -1), text
        start = rnd.randint(1, len(text)) if text else 0
        cuts = oracle.matches(text, ord(","), start)
        bounds = list(zip([start] + [r + 1 for r in cuts], cuts + [len(text)]))
        want = [text[a:b] for a, b in bounds if a < b or b != len(text)]
        assert sd.NonNestedSplit(text, b",", start) == (want if text else [b""]), (text, start)
