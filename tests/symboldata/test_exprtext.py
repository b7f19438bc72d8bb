"""Expression-text helpers: trailers, names with suffixes, atoms, token joining and searches."""
import pytest

import duvadera.symboldata as sd


@pytest.mark.parametrize("text, trailers", [
    ("a.b(c)[d]", ["a", ".b", "(c)", "[d]"]), ("f(x).y", ["f", "(x)", ".y"]), ("a . b", ["a", ".b"]),
    ("(a).b", ["(a)", ".b"]), (".a", [".a"]), ("a.b c", None), ("a.(b)", None), ("a(", None),
    ("a + b", ["a + b"]), ("a.1", ["a.1"]), ("", []), ("  ", None), ("x['a.b'].c", ["x", "['a.b']", ".c"]),
    (b"f( a )", ["f", "(a )"]), ("g{1}", ["g", "{1}"]), ("a.é", ["a", ".é"]), ("f(x)) .y", None),
    ("f'{a.b}'.c", ["f'{a.b}'", ".c"]),
])
def test_split_trailers(text, trailers):
    assert sd.SplitTrailers(text) == trailers


def test_split_trailers_reuses_one_tokenizer_and_refuses_none():
    for _ in range(3):
        assert sd.SplitTrailers("a.b") == ["a", ".b"]
    with pytest.raises(TypeError, match="has no len"):
        sd.SplitTrailers(None)


@pytest.mark.parametrize("piece, start, end, ok, appended", [
    (b" a ", 0, 3, True, "a"), (b"x. b ", 1, 5, True, ".b"), (b"x( a )", 1, 6, True, "(a )"),
    (b"x(a", 1, 3, False, None), (b"x.1", 1, 3, False, None), (b"x ab", 1, 4, False, None),
    (b"   ", 0, 3, False, None), (b"ab", 1, 1, False, None), (b"x[ ]", 1, 4, True, "[]"),
])
def test_append_one_trailer(piece, start, end, ok, appended):
    out = []
    assert sd._AppendOneTrailer(out, piece, start, end) is ok
    assert out == ([appended] if ok else [])


def test_append_one_trailer_uses_any_append():
    class Collector:
        def __init__(self):
            self.items = []

        def append(self, x):
            self.items.append(x)

    c = Collector()
    assert sd._AppendOneTrailer(c, b"ab", 0, 2) and c.items == ["ab"]


@pytest.mark.parametrize("text, start, end, single", [
    (b"abc", 0, 3, True), (b"ab c", 0, 4, False), (b"1a", 0, 2, False), (b"_x", 0, 2, True),
    ("é1".encode(), 0, 3, True), (b"ab", -1, 2, False), (b"ab", 2, 2, False), (b"ab", 9, 2, False),
])
def test_is_single_name(text, start, end, single):
    assert sd._IsSingleName(text, start, end) is single


@pytest.mark.parametrize("text, start, answer", [
    ("a|1|[x]:", 0, True), ("a|12|", 0, True), ("a:", 0, True), (".a[x]", 1, True), ("a||", 0, False),
    ("a|1", 0, False), ("a[x", 0, False), ("a [x]", 0, False), ("1a", 0, False), ("ab", 2, False),
    (b"x[a[b]]", 0, True), ("a[x]y", 0, False),
])
def test_single_name_with_suffixes(text, start, answer):
    assert sd.IsSingleNameWithSuffixes(text, start) is answer


@pytest.mark.parametrize("text, answer", [("abc", True), ("äbc", True), ("abc ", False), ("a.b", False),
                                          ("'x'", False), ("if", True), (b"x_1", True), ("a\n", False)])
def test_single_name_token(text, answer):
    assert sd.IsSingleNameToken(text) is answer


@pytest.mark.parametrize("text, answer", [
    ("a.b(c)[d]", True), ("-1", True), ("'x'.upper()", True), ("[1, 2].pop()", True), ("(a", True), ("", True),
    ("a + b", False), ("- 1", False), ("(a)b", False), ("a)", False), ("a # c", False), ("a b", False),
])
def test_atom_expression(text, answer):
    assert sd.IsAtomExpr(text) is answer


@pytest.mark.parametrize("text, after, end, answer", [
    (b"ab|1|", 2, 5, True), (b"12|", 2, 3, False), (b"a'x'", 1, 4, False), (b"a_", 1, 2, True),
    (b"ab", 2, 2, True), ("é|".encode(), 2, 3, True), (b"|", 0, 1, False), (b"a b", 2, 3, False),
    (b"1ab|", 3, 4, False),
])
def test_is_after_name(text, after, end, answer):
    assert sd.IsAfterNameTok(text, after, end) is answer


@pytest.mark.parametrize("text, pos, end, result", [
    (b"ab|12|c", 2, 7, 6), (b"ab||", 2, 4, -1), (b"ab|1", 2, 4, -1), (b"ab|1|", -1, 5, -1), (b"1|2|", 1, 4, -1),
    (b"ab|1|", 5, 5, -1),
])
def test_end_of_possible_index_suffix(text, pos, end, result):
    assert sd.FindEndOfPossibleIndexSuffix(text, pos, end) == result


@pytest.mark.parametrize("call", [
    lambda: sd.IsAfterNameTok(b"ab", 3, 2), lambda: sd.IsAfterNameTok(b"ab", -1, 2),
    lambda: sd.FindEndOfPossibleIndexSuffix(b"a|1|", 0, 9), lambda: sd._IsSingleName(b"ab", 0, 5),
    lambda: sd.NextNonNestedUtf8PtrIndex(b"ab", 1, 3),
    lambda: sd._AppendOneTrailer([], b"ab", -1, 2), lambda: sd.IsSingleNameWithSuffixes("ab", -1),
    lambda: sd.NextMatchingTokTypeIndex([1], 1, -1),
])
def test_pointer_forms_refuse_offsets_outside(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("toks, joined", [
    ([], b""), (["#c"], b""), ([":", "x"], b":x"), (["a", "#c", "b"], b"a b"), (["a", "#c.", "b"], b"ab"),
    (["a", ".", "b", "(", "1", ")"], b"a.b(1)"), (["x", ":", "int"], b"x: int"), (["def", "f"], b"def f"),
    (["1", "if"], b"1 if"), (["a", "+", "b"], b"a+b"), (["<errortoken>$"], b"<errortoken>$"),
    (["a", "<errortoken>b", "c"], b"a c"), (["a", "", "b"], b"a b"), (["x", ":=", "1"], b"x:= 1"),
    ([b"a", "b"], b"a b"), (["é", "x"], "éx".encode()),
])
def test_join_tokens(toks, joined):
    assert sd.JoinTokens(toks) == joined


def test_join_tokens_failures():
    with pytest.raises(TypeError, match="has no len"):
        sd.JoinTokens(None)
    with pytest.raises(TypeError, match="tok_list"):
        sd.JoinTokens(("a",))
    with pytest.raises(ValueError, match="Not bytes or unicode"):
        sd.JoinTokens(["a", 1])


@pytest.mark.parametrize("b, answer", [(ord("a"), True), (ord("_"), True), (ord("9"), True), (ord("."), False),
                                       (-61, False)])
def test_token_byte_part_of_alnum(b, answer):
    assert sd._TokenBytePartOfAlnum(b) is answer


def test_token_byte_part_of_alnum_range():
    with pytest.raises(OverflowError, match="value too large to convert to char"):
        sd._TokenBytePartOfAlnum(200)


@pytest.mark.parametrize("ids, to_find, kw, index", [
    ([7, 8, 8], 8, {"non_nested": True}, 2), ([7, 8, 8], 8, {}, 1), ([1, 7, 1, 8, 1], 1, {"non_nested": True}, 0),
    ([7, 1, 8, 1], 1, {"start_i": 2, "non_nested": True}, -1), ([7, 1, 8, 1], 1, {"start_i": 1}, 1),
    ([1, 2], 2, {"end_i": 1}, -1), ([], 1, {}, -1), ([61, 8, 63, 8], 8, {"non_nested": True}, -1),
    ([61, 63, 8], 8, {"non_nested": True}, 2), ([100, 8], 8, {"non_nested": True}, 1),
])
def test_next_matching_token_type(ids, to_find, kw, index):
    assert sd.NextMatchingTokTypeIndex(ids, to_find, **kw) == index


def test_next_matching_token_type_failures():
    with pytest.raises(TypeError, match="has no len"):
        sd.NextMatchingTokTypeIndex(None, 1)
    with pytest.raises(TypeError, match="tok_type_list"):
        sd.NextMatchingTokTypeIndex((1,), 1)
    with pytest.raises(TypeError):
        sd.NextMatchingTokTypeIndex(["x"], 1)


@pytest.mark.parametrize("s, start, end, answer", [("a..b", 1, 3, True), ("a.b", 0, 2, False), ("..", 5, 1, True),
                                                   (b"x..", -2, 3, False), ("..", -1, 0, True),
                                                   ("x..", 1, 3, True)])
def test_all_dots_in_slice(s, start, end, answer):
    assert sd.AllDotsInSlice(s, start, end) is answer


def test_all_dots_out_of_range():
    with pytest.raises(IndexError):
        sd.AllDotsInSlice("..", 0, 3)


@pytest.mark.parametrize("name, private", [("___", True), ("__a__", False), ("__", True), ("__x", True),
                                           ("__init__", False), ("_x", False), (b"__x", True)])
def test_private_name(name, private):
    assert sd.IsPrivateName(name) is private


@pytest.mark.parametrize("name, start, semi", [("_a", 0, True), ("__a", 0, False), ("_", 0, False),
                                               ("x_a", 1, True), (b"_a", 0, True), ("a", 5, False)])
def test_semi_private_name(name, start, semi):
    assert sd.IsSemiPrivateName(name, start) is semi


def test_private_names_refuse_none():
    with pytest.raises(AttributeError, match="startswith"):
        sd.IsPrivateName(None)
    with pytest.raises(TypeError, match="has no len"):
        sd.IsSemiPrivateName(None)


@pytest.mark.parametrize("digits, value", [("7", 7), (" 12 ", 12), ("x", None), ("", None), ("1.5", None),
                                           ("-3", -3), (b"1_0", 10), ("٣", None), ("٣٤", None)])
def test_as_int(digits, value):
    assert sd.AsInt(digits) == value


def test_as_int_fail_value_and_none():
    assert sd.AsInt("x", -1) == -1
    with pytest.raises(TypeError, match="has no len"):
        sd.AsInt(None)
