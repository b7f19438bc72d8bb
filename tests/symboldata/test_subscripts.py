"""Subscripts of info text and parenthesised runs, by the nesting rule."""
import pytest

import duvadera.symboldata as sd


@pytest.mark.parametrize("text, start, found", [
    (b"List|0|[int|0|]", 0, 7),
    (b"f(x[a])", 0, 3),                 # parentheses are looked into
    (b"{k: v[0]}", 0, 5),
    (b"'a[b]'[c]", 0, 6),               # a literal is passed over whole
    (b"f'{x[0]}'", 0, -1),              # so is an f-string with its fields
    (b"'''a'[b'''[c]", 0, 10),          # and a triple-quoted one
    (b"a[b][c]", 2, 4),
    (b"plain", 0, -1),
    (b"", 0, -1),
])
def test_find_subscript(text, start, found):
    assert sd.FindSubscript(text, start) == found


@pytest.mark.parametrize("text, pos, result", [
    (b"T[a,b]", 1, ([b"a", b"b"], 6)),
    (b"T[a, (b, c), 'x,y', [d, e]]x", 1, ([b"a", b" (b, c)", b" 'x,y'", b" [d, e]"], 27)),
    (b"T[a,]", 1, ([b"a", b""], 5)),    # the items joined by "," give the text back
    (b"T[,a]", 1, ([b"", b"a"], 5)),
    (b"T[]", 1, ([b""], 3)),
    (b"T[a)", 1, ([b"a"], 4)),          # any closing bracket closes, as the count has it
    (b"T[a", 1, None),                  # not closed
    (b"T[[a]", 1, None),
    (b"T[a]", 0, None),                 # no "[" at pos
    (b"T[a]", 4, None),
])
def test_split_subscript_items(text, pos, result):
    assert sd.SplitSubscriptItems(text, pos) == result


@pytest.mark.parametrize("text, pos, union", [
    (b"().Union[a, b]", 8, True),
    (b":Y().Union[a, b]", 10, True),
    (b"().Tuple[().Union[a, b]]", 17, True),
    (b"().Tuple[a]", 8, False),
    (b"Union[a]", 5, False),            # not the typing module's
    (b"().Union|0|[a]", 11, False),
    (b"().UnionX[a]", 9, False),
    (b"().Union", 8, False),            # no subscript at pos
])
def test_is_typing_union_subscript(text, pos, union):
    assert sd.IsTypingUnionSubscript(text, pos) is union


@pytest.mark.parametrize("text, grouped", [
    ("(a)", True), (b"(a)", True), ("(:ufile :s x)", True), ("((a)(b))", True),
    ("(a, b)", True), ("(')')", True), ("(é)", True),
    ("(a) + (b)", False), ("(a)(b)", False), ("(a]", False), ("((a)", False),
    ("(", False), ("()x", False), ("a", False), ("", False),
])
def test_is_parenthesized(text, grouped):
    assert sd.IsParenthesized(text) is grouped


@pytest.mark.parametrize("call, exc", [
    (lambda: sd.FindSubscript("T[a]"), TypeError),
    (lambda: sd.SplitSubscriptItems(None, 0), TypeError),
    (lambda: sd.SplitSubscriptItems(b"T[a]", 5), ValueError),
    (lambda: sd.IsTypingUnionSubscript(b"x", -1), ValueError),
    (lambda: sd.IsParenthesized(None), TypeError),
    (lambda: sd.IsParenthesized(3), ValueError),
])
def test_bad_arguments(call, exc):
    with pytest.raises(exc):
        call()
