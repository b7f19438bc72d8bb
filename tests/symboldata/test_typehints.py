"""Text operations on hints and terms, and the display names built on them."""
import random

import pytest

import duvadera.symboldata as sd
import oracle
from tarvbase.location import CResourceLocation

L = CResourceLocation("file:/p/m.py")
F = sd.FullyScopedName


def fields(term):
    return (term.loc, term.scope_name, term.name)


# ---------------------------------------------------------------------------
# SubstituteTypeHints

@pytest.mark.parametrize("hint, mapping, result", [
    ("List[T]", {"T": "int"}, "List[int]"),
    ("Tuple", {"T": "int"}, "Tuple"),
    ("Type[T]", {"T": "int", "Type": None}, "Type[int]"),
    (None, {"T": "int"}, None),
    ("", None, ""),
    ("   ", None, "   "),
    (b"Dict[K,  V] 'T'", {"K": "str", "V": "T", "'T'": "x"}, "Dict[str,  T] x"),
    ("T|0|.f(T)", {"T": "A"}, "A|0|.f(A)"),
    ("Té[T]", {"T": "é"}, "Té[é]"),
    ("(a, b) -> c", {"a": "x", "c": "y"}, "(x, b) -> y"),
])
def test_substitute_type_hints(hint, mapping, result):
    got = sd.SubstituteTypeHints(hint, mapping)
    assert got == result and type(got) is type(result)
    assert sd.SubstituteTypeHints(hint, mapping, multi_tok_mapping={"List[T]": "X"}) == result


@pytest.mark.parametrize("args, error, message", [
    (("T", {"T": 3}), TypeError, "Expected unicode, got int"),
    (("T", {"T": b"x"}), TypeError, "Expected unicode, got bytes"),
    (("T", None), AttributeError, "'NoneType' object has no attribute 'get'"),
    (("T", []), TypeError, r"Argument 'mapping' has incorrect type \(expected dict, got list\)"),
    (("T", {}, None, None), TypeError, "at most 3 positional arguments"),
    ((3, {}), ValueError, "Not bytes or unicode: 3"),
])
def test_substitute_type_hints_failures(args, error, message):
    with pytest.raises(error, match=message):
        sd.SubstituteTypeHints(*args)


def test_substitute_type_hints_refuses_dict_subclasses():
    class D(dict):
        pass
    with pytest.raises(TypeError, match="expected dict, got D"):
        sd.SubstituteTypeHints("T", D(T="x"))


# ---------------------------------------------------------------------------
# GetFirstArgList and IsNamedTypingSymbol

@pytest.mark.parametrize("ibytes, args", [
    (b"a.b", None), (b"f[(a)]", None), (b"f()", []), (b"f(a, g(b, c))", ["a", " g(b, c)"]),
    (b"f(a)(b)", ["a"]), (b"f.g(a,)", ["a"]), (b"f(a", None), (b"(a)", None),
    (b"().NamedTuple('Point', [('x', int|0|)])", ["'Point'", " [('x', int|0|)]"]),
    (b"f[x](')', b)", ["')'", " b"]), (b"f(\xc3\xa9)", ["é"]), (b"", None),
])
def test_get_first_arg_list(ibytes, args):
    assert sd.GetFirstArgList(ibytes) == args


def test_get_first_arg_list_failures():
    with pytest.raises(TypeError, match="has no len"):
        sd.GetFirstArgList(None)
    with pytest.raises(TypeError, match="Expected bytes, got str"):
        sd.GetFirstArgList("f(a)")


@pytest.mark.parametrize("args, answer", [
    ((b"().NamedTupleX", b"NamedTuple"), True), ((b"x().NamedTuple", b"NamedTuple", 1), True),
    ((b"NamedTuple", b"NamedTuple"), True), ((b"().Named", b"NamedTuple"), False),
    ((b"x().NamedTuple", b"NamedTuple"), False), ((b"x", b"NamedTuple", 5), False),
    ((b"ab", b"b", -1), True), ((b"().b", b"b", -4), True), ((b"", b""), True),
])
def test_is_named_typing_symbol(args, answer):
    assert sd.IsNamedTypingSymbol(*args) is answer


def test_is_named_typing_symbol_needs_bytes():
    assert sd.IsNamedTypingSymbol("ab", "a") is True  # the first test passes before bytes are needed
    with pytest.raises(TypeError, match="startswith"):
        sd.IsNamedTypingSymbol("ab", "x")
    with pytest.raises(TypeError, match="startswith"):
        sd.IsNamedTypingSymbol(b"ab", None)


# ---------------------------------------------------------------------------
# _DropParens

@pytest.mark.parametrize("s, result", [
    ("((int))", "int"), ("( a )", "a"), ("( (a) )", "a"), ("(')')", "')'"), ("([a, b])", "[a, b]"),
    ("((a, b))", "(a, b)"), ("(é)", "é"),
    ("()", None), ("(a,)", None), ("(", None), ("(a", None), ("", None), ("(a, b)", None),
    ("(a)(b)", None), ("(a) + (b)", None), ("( \t)", None), ("a", None), ("(a))", None),
])
def test_drop_parens(s, result):
    got = sd._DropParens(s)
    if result is None:
        assert got is s
    else:
        assert got == result


def drop_parens_model(s):
    while s.startswith("("):
        t = s.encode()
        closes = oracle.matches(t, ord(")"), 1)
        if not closes or closes[0] != len(t) - 1 or sd.IsTupleLiteral(s):
            break
        s = s[1:-1].strip()
    return s


def test_drop_parens_follows_the_model():
    rnd = random.Random(7)
    for _ in range(4000):
        body = oracle.random_text(rnd).decode()
        depth = rnd.randint(0, 3)
        s = "(" * depth + (" " * rnd.randint(0, 1)) + body + ")" * rnd.randint(depth - 1, depth)
        assert sd._DropParens(s) == drop_parens_model(s), s


@pytest.mark.parametrize("layers, inner, result", [
    (400_000, "x", "x"),
    (400_000, "a, b", "(a, b)"),
    (400_000, "a) + (b", "(a) + (b)"),
    (1, "(" * 400_000 + ")", None),
])
def test_drop_parens_of_deep_nesting(layers, inner, result):
    s = "(" * layers + inner + ")" * layers
    got = sd._DropParens(s)
    assert (got is s) if result is None else (got == result)


def test_drop_parens_refuses_other_types():
    for bad in (None, b"(a)", 3):
        with pytest.raises(TypeError, match="Argument 's' has incorrect type"):
            sd._DropParens(bad)


# ---------------------------------------------------------------------------
# UnwrapTermAndPopPrefixes

class FakeCache:
    """Answers the two look-ups the operation makes, with markers."""

    def GetBuiltinLoc(self):
        return "BUILTINS"

    def GetTypingLoc(self):
        return "TYPING"


URL = sd.EncodeUrl("file:///x y/m.py").decode()


@pytest.mark.parametrize("loc, scope, name, result", [
    (None, "C", ":smod.f :y().List|0|[int|0|]", ("TYPING", "", ":yList|0|[int|0|]")),
    (L, "C", ":smod.f :y().List|0|[int|0|]", (L, "mod.f", ":y().List|0|[int|0|]")),
    (None, "C", ":Y().Any", ("TYPING", "", ":YAny")),
    (None, "C", ":tint|0|:3", ("BUILTINS", "", ":tint|0|:3")),
    (L, "C", ":tint|0|:3", (L, "C", ":tint|0|:3")),
    (None, "C", ":B:yint|0|", ("BUILTINS", "", ":yint|0|")),
    (L, "C", ":T:smod :y().X", ("TYPING", "mod", ":y().X")),
    (None, "C", ":smod :T:y().X", ("TYPING", "", ":y().X")),
    (None, "C", "( :B:yint|0| )", ("BUILTINS", "", ":yint|0|")),
    (None, "C", ":u" + URL + " :yint", (CResourceLocation("file:///x y/m.py"), "C", ":yint")),
    (None, "C", ":Q :yint", (None, "C", ":Q :yint")),
    (None, "C", ":yint", (None, "C", ":yint")),
    (None, "C", "(x)", (None, "C", "x")),
    (None, "C", "(:ax)", (None, "C", ":ax")),
])
def test_unwrap_term(loc, scope, name, result):
    assert fields(sd.UnwrapTermAndPopPrefixes(F(loc, scope, name), FakeCache())) == result


@pytest.mark.parametrize("name", [":ax", "ab", ":B", "", "x", "(a, b)"])
def test_unwrap_term_returns_plain_terms_themselves(name):
    term = F(L, "C", name)
    assert sd.UnwrapTermAndPopPrefixes(term, FakeCache()) is term


class DuckTerm:
    def __init__(self, name, loc=None, scope_name="C"):
        self.loc, self.scope_name, self.name = loc, scope_name, name


@pytest.mark.parametrize("term, error, message", [
    (F(None, "C", ":I(c) :yint|0|"), AssertionError, ""),
    (F(None, "C", ":smod :B:I(c) :y().X"), AssertionError, ""),
    (DuckTerm(5), TypeError, "Expected unicode, got int"),
    (DuckTerm(None), AttributeError, "startswith"),
    (sd.CFullyScopedName.__new__(sd.CFullyScopedName), AttributeError, "startswith"),
    (None, AttributeError, "'NoneType' object has no attribute 'name'"),
])
def test_unwrap_term_failures(term, error, message):
    with pytest.raises(error, match=message):
        sd.UnwrapTermAndPopPrefixes(term, FakeCache())


def test_unwrap_term_reads_the_registry_without_a_cache(env):
    term = F(None, "C", ":B:y")
    with pytest.raises(AttributeError, match="fLocCache"):
        sd.UnwrapTermAndPopPrefixes(term)
    env.register()
    assert fields(sd.UnwrapTermAndPopPrefixes(term)) == (env.cache.GetBuiltinLoc(), "", ":y")
    assert fields(sd.UnwrapTermAndPopPrefixes(F(None, "", ":y().X"), loc_cache=None)) == \
        (env.cache.GetTypingLoc(), "", ":yX")


def test_unwrap_term_takes_duck_terms_and_gives_records():
    got = sd.UnwrapTermAndPopPrefixes(DuckTerm(":B:yx"), FakeCache())
    assert type(got) is sd.CFullyScopedName and fields(got) == ("BUILTINS", "", ":yx")


# ---------------------------------------------------------------------------
# SplitUnionTypeHint

@pytest.mark.parametrize("hint, parts", [
    ("int", ["int"]), ("  int ", ["int"]), ("a |0|", ["a", "0"]),
    ("List|0|[int|0|] | None", ["List|0|[int|0|]", "None"]), ("int|0| | str|0|", ["int|0|", "str|0|"]),
    ("a|0", ["a|0|"]), ("a||b", ["a", "", "b"]), ("|a", ["", "a"]), ("a|0|b|1|", ["a|0|b", "1"]),
    ("a|x|", ["a", "x"]), ("a|0||1|", ["a|0|", "1"]), ("a|", ["a"]), ("a|٣|", ["a|٣|"]),
    ("'a|b' | c", ["'a|b'", "c"]), ("", [""]),
])
def test_split_union_type_hint(hint, parts):
    assert sd.SplitUnionTypeHint(hint) == parts


def split_union_model(hint):
    parts = [p.decode() for p in oracle.split(hint.encode(), ord("|"))]
    i = 0
    while i < len(parts) - 1:
        if parts[i] and not parts[i].endswith(" ") and parts[i + 1].isdigit():
            parts[i] += "|" + parts.pop(i + 1) + "|"
            if i + 1 < len(parts):
                parts[i] += parts.pop(i + 1)
        i += 1
    return [p.strip() for p in parts]


def test_split_union_type_hint_follows_the_model():
    rnd = random.Random(3)
    for _ in range(5000):
        hint = "".join(rnd.choice(["a", "0", "12", "|", "|", " ", "[", "]", "'"]) for _ in range(rnd.randint(0, 14)))
        assert sd.SplitUnionTypeHint(hint) == split_union_model(hint), hint


def test_split_union_type_hint_failures():
    with pytest.raises(TypeError, match="has no len"):
        sd.SplitUnionTypeHint(None)
    with pytest.raises(TypeError, match="Argument 'hint' has incorrect type"):
        sd.SplitUnionTypeHint(b"a")


# ---------------------------------------------------------------------------
# _GetNamedTupleDisplayName

NT = b"NamedTuple|0|[('Point'),[('x',int|0|),('y',int|0|)]]"


@pytest.mark.parametrize("info, in_typing, scope, result", [
    (b":c" + NT, True, "S", (("S", "Point"), 99)),
    (b":c" + NT, False, "S", (None, None)),
    (b":y" + NT, True, "S", (("S", "Point"), 105)),
    (b":yx", True, "S", (None, 105)),
    (b":cList|0|", True, "S", (None, 99)),
    (b":cNamedTuple|0|[]", True, "S", (None, 99)),
    (b":cNamedTuple|0|[(x)]", True, "S", (("S", None), 99)),
    (b":cNamedTuple|0|[  ('P')  ]", True, "S", (("S", "P"), 99)),
    (b":y().NamedTuple|0|[('P')]", True, "S", (None, 105)),
    (b"x = 1", True, "S", (None, None)),
    (b":m", True, "S", (None, None)),
])
def test_named_tuple_display_name(env, info, in_typing, scope, result):
    env.register()
    loc = env.cache.GetTypingLoc() if in_typing else env.loc("proj/app.py")
    term, kind = sd._GetNamedTupleDisplayName(sd.SingleResolvedInfo(info, loc, scope, None), env.cache)
    assert (kind, None if term is None else (term.scope_name, term.name)) == (result[1], result[0])
    if term is not None:
        assert term.loc is loc


def test_named_tuple_display_name_of_an_instance(env):
    env.register()
    single = sd.CreateSingleResolvedForInstance(env.cache.GetTypingLoc(), NT.decode())
    term, kind = sd._GetNamedTupleDisplayName(single, loc_cache=env.cache)
    assert (term.name, kind) == ("Point", 105)


def test_named_tuple_display_name_failures(env):
    typing_loc = env.cache.GetTypingLoc()
    with pytest.raises(TypeError, match="has no len"):
        sd._GetNamedTupleDisplayName(sd.SingleResolvedInfo(b":cNamedTuple|0|", typing_loc, "", None), env.cache)
    with pytest.raises(AttributeError, match="fLocCache"):  # the first item is unwrapped through the registry
        sd._GetNamedTupleDisplayName(sd.SingleResolvedInfo(b":c" + NT, typing_loc, "", None), env.cache)
    with pytest.raises(TypeError, match="takes exactly 2 positional arguments"):
        sd._GetNamedTupleDisplayName(None)


# ---------------------------------------------------------------------------
# _GetDisplaySubscripts, against a stand-in inference core

class Shown:
    def __init__(self, name):
        self.name = name


class FakeRecord:
    def __init__(self, answer):
        self.answer = answer

    def GetDisplayName(self, flag):
        assert flag is True
        return self.answer


class FakeCore:
    """NewContext counts contexts; Resolve answers from a table of names."""

    def __init__(self, answers):
        self.answers = answers
        self.contexts = 0
        self.asked = []
        self._fTypingGenericSupport = self

    def NewContext(self):
        self.contexts += 1
        return ("ctx", self.contexts)

    def IsAnything(self, term, ctx):
        assert ctx == ("ctx", self.contexts)
        return term.name.endswith("Any")

    def Resolve(self, term, ctx):
        assert ctx == ("ctx", self.contexts)
        self.asked.append(fields(term))
        return self.answers.get(term.name, set())


@pytest.fixture
def core(env):
    env.register()
    env.mgr.fInferenceCore = FakeCore({
        "int|0|": [FakeRecord((Shown("int"), 99))], "str|0|": [FakeRecord((Shown("str"), 99))],
        "bad1": [FakeRecord((Shown("x"),))], "bad3": [FakeRecord((Shown("x"), 1, 2))],
    })
    return env.mgr.fInferenceCore


@pytest.mark.parametrize("subscripts, shown", [
    ("[int|0|, str|0|]", "[int, str]"), ("[int|0|, ().Any]", "[int, Any]"), ("[().Any]", ""),
    ("[]", ""), ("[x, y]", "[x, y]"), ("[int|0|,(str|0|)]", "[int, str]"), ("[:B:yint|0|]", "[:yint|0|]"),
    ("[().Any, ().Any]", ""), ("[ int|0| ]", "[int]"),
])
def test_display_subscripts(core, subscripts, shown):
    assert sd._GetDisplaySubscripts(subscripts, L, "C") == shown
    assert core.contexts == 1


def test_display_subscripts_resolve_each_item_where_it_stands(core, env):
    sd._GetDisplaySubscripts("[x, (:B:yint|0|)]", L, "C", loc_cache=env.cache)
    assert core.asked == [(L, "C", "x"), (env.cache.GetBuiltinLoc(), "", ":yint|0|")]


@pytest.mark.native
def test_display_subscripts_with_a_real_record(core, env):
    core.answers["int|0|"] = [sd.SingleResolvedInfo(b":cint|0|", env.cache.GetBuiltinLoc(), "", None)]
    assert sd._GetDisplaySubscripts("[int|0|]", L, "C", env.cache) == "[int]"


@pytest.mark.native
@pytest.mark.parametrize("subscripts, error, message", [
    ("[bad1]", ValueError, "need more than 1 value to unpack"),
    ("[bad3]", ValueError, r"too many values to unpack \(expected 2\)"),
    (None, TypeError, "has no len"),
])
def test_display_subscripts_failures(core, subscripts, error, message):
    with pytest.raises(error, match=message):
        sd._GetDisplaySubscripts(subscripts, L, "C")


def test_display_subscripts_need_the_registry():
    with pytest.raises(AttributeError, match="fInferenceCore"):
        sd._GetDisplaySubscripts("[]", L, "C")
