"""The special-case dispatcher and its supports: enum members, named tuples
of the three origins, subscripts of tuples with element types, TypeVar calls
and the argument-text parser, through the real core over scanned stubs."""
import pytest

import duvadera.completionsmaker as cm
import duvadera.inferencecore as ic
import duvadera.literaleval as le
import duvadera.specialforms as sf
import duvadera.symboldata as sd
import inferfamily_probe as probe
from conftest import ASSERTS, fsn, resolve, summary, user

# Every case runs the native supports.
pytestmark = pytest.mark.native

USER = '''
import enum
import collections
from enum import Enum, IntFlag
from typing import NamedTuple, TypeVar
from other import Enum as OtherEnum

class Color(Enum):
    RED = 1
    GREEN = 2
    def method(self): ...
    class Nested: ...
    import os
    from os import path

class Mixin:
    shared = 3

class Shade(Mixin, Color):
    DARK = 5

class Perm(IntFlag):
    R = 4

class Fake(OtherEnum):
    X = 1

class Point(NamedTuple):
    y: str = ''
    x: int
    label = 'no hint'

class Point3(Point):
    pass

i = 0
'''


@pytest.fixture
def w(world):
    world.scan("proj/other.py", "class Enum: ...\n")
    user(world, USER)
    core = world.core
    probe.set_core_fields(core, core._fLocCache, core._fSimpleConditionEvaluator,
                          core._fTypingGenericSupport, le.ValueFinder(core))
    d = core._fSpecialCasedTypesSupport
    world.dispatcher = d
    world.enum, world.nt, world.tup, world.tv = d._fSingleSpecialCasedList
    return world


def ctx_at(w, scope=""):
    ctx = w.core.NewContext()
    ctx.SetWholeExpr(fsn(w.mod, scope, "x"), False)
    return ctx


def cls_of(w, name):
    (single,) = [s for s in resolve(w, name) if s.IsClass()]
    return single


def inst(loc, cls):
    return sd.CreateSingleResolvedForInstance(loc, cls)


# -- dispatcher ---------------------------------------------------------------

def test_dispatcher_layout_and_lifetime(w):
    d = w.dispatcher
    assert [type(s).__name__ for s in d._fSingleSpecialCasedList] == [
        "_CEnumSupport", "_CNamedTupleSupport", "_CSpecializedTupleSupport", "_CTypeVarSupport"]
    assert d._fEngine is w.core and d._fTypingSupport is w.support
    assert all(s._fLocCache is w.core._fLocCache for s in d._fSingleSpecialCasedList)
    with pytest.raises(AttributeError):
        sf.CSpecialCasedTypesSupport(None, None)
    with pytest.raises(TypeError):
        sf.CSpecialCasedTypesSupport(w.support, None)
    for cls in (sf.CSpecialCasedTypesSupport, sf._CEnumSupport):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    type("Sub", (sf._CSingleSpecialCasedSupport,), {})
    supports = list(d._fSingleSpecialCasedList)
    w.core.destroy()
    assert d.destroyed() and all(s.destroyed() for s in supports)


def test_dispatcher_unites_answers_and_shares_the_set(w):
    d, ctx = w.dispatcher, ctx_at(w)
    color, tv_cls = cls_of(w, "Color"), cls_of(w, "TypeVar")
    other = inst(w.mod, "Mixin|0|")
    left = {color, other}
    got = probe.dispatch(d, "attr", left, ".RED", ctx)
    assert summary(got) == [("i", "Color|0|", "mod.py")] and left == {other}
    assert probe.dispatch(d, "attr", {other}, ".shared", ctx) is None
    assert probe.dispatch(d, "item", set(), "[0]", ctx) is None
    pair = inst(w.builtins, "tuple|0|[int,str]")
    left = {pair}
    assert probe.dispatch(d, "item", left, "[0, 1]", ctx) is None and left == set()
    left = {pair}
    assert probe.dispatch(d, "item", left, "[5]", ctx) == set() and left == set()
    left = {tv_cls, other}
    (made,) = probe.dispatch(d, "call", left, "('T')", ctx)
    assert made.GetClassNameOfInstance() == "TypeVar|0|['T',]" and left == {other}
    with pytest.raises(TypeError):
        probe.dispatch(d, "attr", [color], ".RED", ctx)
    with pytest.raises(TypeError):
        probe.dispatch(d, "completions", {color}, object(), ctx)
    assert probe.dispatch(d, "completions", {other}, None, ctx) is None
    with pytest.raises(AttributeError):                      # an enum class and no builder
        probe.dispatch(d, "completions", {color}, None, ctx)


# -- enum members -------------------------------------------------------------

@pytest.mark.parametrize("cls, trailer, expected", [
    ("Color", ".RED", [("i", "Color|0|", "mod.py")]),
    ("Color", "GREEN", [("i", "Color|0|", "mod.py")]),
    ("Shade", ".RED", [("i", "Color|0|", "mod.py")]),     # a member of the enum base
    ("Shade", ".DARK", [("i", "Shade|0|", "mod.py")]),
    ("Perm", ".R", [("i", "Perm|0|", "mod.py")]),
    ("Color", ".method", None),
    ("Color", ".Nested", None),
    ("Color", ".os", None),
    ("Color", ".path", None),
    ("Color", ".missing", None),
    ("Shade", ".shared", None),                            # only in a mixin
    ("Fake", ".X", None),                                  # an Enum outside the enum module
    ("Mixin", ".shared", None),
])
def test_enum_members(w, cls, trailer, expected):
    single = cls_of(w, cls)
    other = inst(w.mod, "Color|0|")
    left = {single, other}
    got = w.enum.ResolveGetAttr(left, trailer, ctx_at(w))
    assert (summary(got) if got is not None else None) == expected
    assert left == ({other} if expected else {single, other})


def test_enum_version_and_details(w):
    color = cls_of(w, "Color")
    details = w.enum._GetClsDetailsIfEnumSubClass(color, w.ctx)
    assert w.enum._IsEnumSubClass(details)
    found = w.enum._GetFullyScopedForEnumValue(details, "RED", w.ctx)
    assert (found.loc, found.scope_name, found.name) == (w.mod, "Color|0|", "RED")
    assert w.enum._GetClsDetailsIfEnumSubClass(inst(w.mod, "Color|0|"), w.ctx) is None
    w.factory.fPyConfig.version_triple = (2, 7, 0)
    w.core._fLocCache.Clear()
    left = {color}
    assert w.enum._GetClsDetailsIfEnumSubClass(color, w.ctx) is None
    assert w.enum.ResolveGetAttr(left, ".RED", w.ctx) is None and left == {color}
    with pytest.raises(TypeError):
        w.enum._IsEnumSubClass(color)


# -- TypeVar calls --------------------------------------------------------------

@pytest.mark.parametrize("trailer, name", [
    ("('T')", "TypeVar|0|['T',]"),
    ('("T", str, bytes)', "TypeVar|0|['T',bytes,str]"),
    ("('AnyStr', str, bytes)", "TypeVar|0|['AnyStr',bytes,str]"),
    ("()", "TypeVar|0|['',]"),
    ("(name, int)", "TypeVar|0|['',int]"),
    ("(name='T')", "TypeVar|0|['',]"),
    ("('T', int, bound=str, x = 1)", "TypeVar|0|['T',int]"),
    ("(\"it's\")", "TypeVar|0|['',]"),
])
def test_typevar_calls(w, trailer, name):
    tv_cls = cls_of(w, "TypeVar")
    left = {tv_cls}
    (made,) = w.tv.ResolveCall(left, trailer, ctx_at(w))
    assert made.GetClassNameOfInstance() == name and made.loc == w.typing and left == set()


def test_typevar_calls_in_the_typing_module(w):
    lc = w.core._fLocCache
    ctx = w.core.NewContext()
    ctx.SetWholeExpr(fsn(w.typing, "", "AnyStr"), False)
    (made,) = w.tv.ResolveCall({cls_of(w, "TypeVar")}, "('AnyStr', str)", ctx)
    assert made is lc.fAnyStrSingleResolved
    fake = sd.SingleResolvedInfo(b":cTypeVar|0|()", w.mod, "", None)
    left = {fake}
    assert w.tv.ResolveCall(left, "('T')", ctx) is None and left == {fake}
    assert w.tv.ResolveCall(set(), "('T')", None) is None


# -- specialised tuples ---------------------------------------------------------

@pytest.mark.parametrize("trailer, expected", [
    ("[0]", {":yint"}),
    ("[1]", {":ystr"}),
    ("[ -1 ]", {":ystr"}),
    ("[2]", set()),
    ("[-3]", set()),
    ("[unknown_name]", {":yint", ":ystr"}),
    ("[i]", {":yint"}),
    ("[1:]", {"tuple|0|[str]"}),
    ("[0:1]", {"tuple|0|[int]"}),
    ("[:1]", {"tuple|0|[int]"}),
    ("[:]", {"tuple|0|[int,str]"}),
    ("[0:2]", {"tuple|0|[int,str]"}),
    ("[-5:]", {"tuple|0|[int,str]"}),
    ("[0:10]", {"tuple|0|[int,str]"}),
    ("[1:1]", set()),
    ("[2:1]", set()),
    ("[::2]", set()),
    ("[::]", set()),
    ("[0:1:1]", set()),
])
def test_specialized_tuple_subscripts(w, trailer, expected):
    pair = inst(w.builtins, "tuple|0|[int,str]")
    left = {pair, inst(w.mod, "Mixin|0|")}
    got = w.tup.ResolveGetItem(left, trailer, ctx_at(w))
    names = {s.GetClassNameOfInstance() if s.IsInstance() else s.ibytes.decode() for s in got}
    assert names == expected and pair not in left and len(left) == 1


def test_specialized_tuple_edges(w):
    t, ctx = w.tup, ctx_at(w)
    variadic = inst(w.typing, "Tuple|0|[int,...]")
    assert {s.ibytes for s in t.ResolveGetItem({variadic}, "[1]", ctx)} == {b":y..."}
    assert t.ResolveGetItem({inst(w.mod, "Mixin|0|")}, "[0]", ctx) is None
    both = t.ResolveGetItem({inst(w.builtins, "tuple|0|[int]"), inst(w.typing, "Tuple|0|[str]")},
                            "[0]", ctx)
    assert {s.ibytes for s in both} == {b":yint", b":ystr"}
    assert [t._NormalizeIndexVal(i, 2, f) for i, f in ((-1, False), (2, False), (-5, True),
                                                      (9, True))] == [1, None, 0, 2]
    with pytest.raises(AttributeError):                      # no context to evaluate in
        t._FindIntVals("0", None)


# -- named tuples ---------------------------------------------------------------

@pytest.mark.parametrize("trailer, expected", [
    ("('P', [('x', int), ('y', 'str')])", ("P", ["x", "y"], ["int", "'str'"])),
    ("('P', x=int, y=List[int])", ("P", ["x", "y"], ["int", "List[int]"])),
    ("['P', [('x',), 'y', (z, int)]]", ("P", ["x", "y", None], [None, None, "int"])),
    ("('P', [])", ("P", [], [])),
    ("('P', [('x', int)]]", ("P", ["x"], ["int"])),
    ("('P', [['x', Dict[str, int]]])", ("P", ["x"], ["Dict[str, int]"])),
    ("('P',)", None),
    ("('P', fields)", None),
    ("(name, [('x', int)])", None),
    ("'P', []", None),
])
def test_typing_named_tuple_trailers(w, trailer, expected):
    defn = w.nt._GetDefnFromTypingNamedTupleTrailer(trailer, w.mod, "f|0|")
    if expected is None:
        assert defn is None
        return
    name, names, hints = expected
    assert (defn.loc, defn.cls_name, defn.field_name_list, defn.field_hint_list) == (
        w.mod, "f|0|." + name, names, hints)


def test_add_field_from_hint_arg(w):
    for item, expected in (("", ([], [])), ("()", ([], [])), ("('x',)", (["x"], [None])),
                           ("(name, int)", ([None], ["int"])),
                           ("['x', List[int]]", (["x"], ["List[int]"])), ("*rest", ([None], [None]))):
        names, hints = [], []
        assert w.nt._AddFieldFromHintArg(item, names, hints) is None
        assert (names, hints) == expected


def test_specialized_class_names_round_trip(w):
    nt, ctx = w.nt, ctx_at(w)
    defn = sf.CNamedTupleDefn(None, "Point", ["x", "y"], ["int", None])
    assert nt._GetSpecializedClassName(defn, ctx) == "NamedTuple|0|[(:s 'Point'),[('x',int),('y',)]]"
    assert nt._GetSpecializedClassName(sf.CNamedTupleDefn(None, "P", [], []), ctx) == \
        "NamedTuple|0|[(:s 'P'),[]]"
    named = sf.CNamedTupleDefn(w.mod, "P", ["a", "b"], ["Foo"])
    text = nt._GetSpecializedClassName(named, ctx)
    back = nt._GetDefnFromSpecializedClsSingle(inst(w.typing_pyi, text))
    assert (back.loc, back.cls_name, back.field_name_list) == (w.mod, "P", ["a", "b"])
    assert back.field_hint_list[1] is None and back.field_hint_list[0].endswith(" Foo)")
    with pytest.raises(TypeError):
        sf.CNamedTupleDefn(None, 3, [], [])
    with pytest.raises(TypeError):
        sf.CNamedTupleDefn(None, "P", (), [])


def test_named_tuple_subclass_fields(w):
    nt = w.nt
    defn = nt._GetDefnFromSubclass(cls_of(w, "Point"), w.ctx)
    assert (defn.cls_name, defn.field_name_list, defn.field_hint_list) == (
        "Point|0|", ["y", "x"], ["str", "int"])
    assert nt._GetDefnFromSubclass(inst(w.mod, "Point|0|"), w.ctx).field_name_list == ["y", "x"]
    derived = nt._GetDefnFromSubclass(cls_of(w, "Point3"), w.ctx)
    assert (derived.field_name_list, derived.field_hint_list) == ([], [])
    assert nt._GetDefnFromSubclass(cls_of(w, "Mixin"), w.ctx) is None
    with pytest.raises(TypeError):
        nt._GetDefnFromSubclass("Point", w.ctx)


def test_named_tuple_fields_of_instances(w):
    nt, ctx = w.nt, ctx_at(w)
    text = nt._GetSpecializedClassName(sf.CNamedTupleDefn(w.mod, "P", ["x", "y"], ["int", None]),
                                       ctx)
    record = inst(w.typing_pyi, text)
    for trailer, expected in ((".x", {b":Yint"}), ("[0]", {b":Yint"}), ("[ 0 ]", {b":Yint"})):
        left = {record}
        got = nt.ResolveGetAttr(left, trailer, ctx)
        assert {s.ibytes for s in got} == expected and left == set()
        assert {(s.loc, s.scope_name) for s in got} == {(w.mod, "P")}
    for trailer in (".z", "[2]", "[-1]", "[i]", "[0:1]"):
        left = {record}
        assert nt.ResolveGetItem(left, trailer, ctx) is None and left == set()
    assert nt.ResolveGetAttr({record}, ".y", ctx) == set()        # argument 1, unknown here
    point = cls_of(w, "Point")
    left = {point}
    assert nt.ResolveGetAttr(left, ".x", ctx) is None and left == {point}   # classes stay
    (x,) = nt.ResolveGetAttr({inst(w.mod, "Point|0|")}, ".x", ctx)
    assert x.ibytes == b":Yint"


def test_named_tuple_calls(w):
    nt, ctx = w.nt, ctx_at(w)
    generic = cls_of(w, "NamedTuple")
    left = {generic, generic}
    (made,) = nt.ResolveCall(left, "('P', [('x', int)])", ctx)
    assert made.IsClass() and made.loc == w.typing_pyi and left == set()
    assert made.GetDefinedScopeName().startswith("NamedTuple|0|[(")
    (instance,) = nt.ResolveCall({made}, "(1)", ctx)
    assert instance.IsInstance() and instance.GetClassNameOfInstance() == \
        made.GetDefinedScopeName()
    left = {generic}
    assert nt.ResolveCall(left, "(name, [])", ctx) is None and left == set()
    factory = [s for s in resolve(w, "collections.namedtuple") if s.IsDef()]
    assert factory
    for args, names in (("('P', 'x y')", ["x", "y"]), ("('P', 'x,  y ,')", ["x", "y"]),
                        ("('P', ['a', ' b'])", ["a", " b"]), ("('P', 'x  y')", ["x", "y"])):
        (made,) = nt.ResolveCall(set(factory), args, ctx)
        defn = nt._GetDefnFromSpecializedClsSingle(made)
        assert (defn.cls_name, defn.field_name_list, defn.field_hint_list) == ("P", names,
                                                                              [None] * len(names))
    assert nt.ResolveCall(set(factory), "('P')", ctx) == set()
    assert nt.ResolveCall(set(factory), "('P', 3)", ctx) == set()
    with pytest.raises(AttributeError):                       # no whole expression
        nt.ResolveCall({generic}, "('P', [])", w.core.NewContext())


def test_named_tuple_tests(w):
    nt = w.nt
    generic = cls_of(w, "NamedTuple")
    special = sd.SingleResolvedInfo(b":cNamedTuple|0|[(:s 'P'),[]]()", w.typing, "", None)
    assert nt._IsTypingNamedTuple(generic, True, False)
    assert not nt._IsTypingNamedTuple(generic, False, True)
    assert nt._IsTypingNamedTuple(special, False, True)
    assert not nt._IsTypingNamedTuple(sd.SingleResolvedInfo(b":cNamedTuple|0|()", w.mod, "", None),
                                      True, True)
    assert nt._IsTypingNamedTupleInstance(inst(w.typing, "NamedTuple|0|"))
    assert not nt._IsTypingNamedTupleInstance(inst(w.typing, "NamedTuples|0|"))
    assert not nt._IsTypingNamedTupleInstance(generic)


def test_named_tuple_hint_records(w):
    nt = w.nt
    hint = sd.SingleResolvedInfo(b":y().NamedTuple('P', [('x', int)])", w.mod, "f|0|", None)
    defn = nt._GetDefnFromSpecializedClsSingle(hint)
    assert (defn.cls_name, defn.field_name_list) == ("f|0|.P", ["x"])
    for text in (b":ytyping.NamedTuple('P', [])", b":yNamedTuple", b":yint"):
        assert nt._GetDefnFromSpecializedClsSingle(
            sd.SingleResolvedInfo(text, w.mod, "", None)) is None


# -- through resolution -----------------------------------------------------------

MORE = USER.replace("NamedTuple, TypeVar", "NamedTuple, TypeVar, Tuple") + '''
P2 = collections.namedtuple('P2', 'a b')
P3 = NamedTuple('P3', [('a', int), ('b', str)])
pt = Point('s', 1)
pair: Tuple[int, str] = None
T = TypeVar('T')
S = TypeVar('S', str, int)
'''


@pytest.mark.parametrize("expr, expected", [
    ("Color.RED", [("i", "Color|0|", "mod.py")]),           # members are instances
    ("Shade.RED", [("i", "Color|0|", "mod.py")]),
    ("Shade.DARK", [("i", "Shade|0|", "mod.py")]),
    ("Color.RED.method", [("m", "Color|0|.method|0|", "mod.py")]),
    ("Color.missing", []),
    ("Fake.X", [("i", "int|0|", "builtins.pyi"), ("t", ":tint|0|: 1", "builtins.pyi")]),
    ("pt.x", [("Y", ":Yint", "mod.py")]),                   # fields of a NamedTuple subclass
    ("pt[0]", [("Y", ":Ystr", "mod.py")]),
    ("Point('s', 1).y", [("Y", ":Ystr", "mod.py")]),
    ("pt.label", []),                                       # no field
    ("P3(1, 'x').b", [("Y", ":Ystr", "mod.py")]),           # the NamedTuple function
    ("P3(1, 'x')[0]", [("Y", ":Yint", "mod.py")]),
    ("P2(1, 2).a", []),                                     # collections: fields without hints
    ("pair[1]", [("y", ":ystr", "typing.py")]),             # tuples with element types
    ("pair[-2]", [("y", ":yint", "typing.py")]),
    ("pair[0:1]", [("i", "Tuple|0|[int]", "typing.py")]),
    ("pair[5]", []),
    ("T", [("i", "TypeVar|0|['T',]", "typing.py")]),        # TypeVar calls
    ("S", [("i", "TypeVar|0|['S',int,str]", "typing.py")]),
    ("TypeVar('X', bound=int)", [("i", "TypeVar|0|['X',]", "typing.py")]),
])
def test_special_cases_through_resolve(w, expr, expected):
    user(w, MORE)
    assert summary(resolve(w, expr)) == expected


def test_named_tuple_factories_through_resolve(w):
    user(w, MORE)
    for expr, kind in (("P2", "c"), ("P2(1, 2)", "i"), ("P3", "c"), ("P3(1, 'x')", "i")):
        (got,) = resolve(w, expr)
        name = got.GetClassNameOfInstance() if kind == "i" else got.GetDefinedScopeName()
        assert (chr(got.kind), got.loc) == (kind, w.typing_pyi) and name.startswith(
            "NamedTuple|0|[(:u")


# -- argument texts -------------------------------------------------------------

def test_parse_args_to_nodes(w, capsys):
    parse = sf._ParseArgsToNodes
    assert parse("") == [] and parse("   ", True) == []
    assert len(parse("a")) == 1
    assert [a.name is not None for a in parse("a, b=1, *c, **d")] == [False, True, False, False]
    assert len(parse("x, y=2", True)) == 2
    assert len(parse(b"a, b")) == len(parse("a, b")) == 2
    assert parse("a), (b") is None and parse("a)(b") is None
    assert parse("List|0|[int]") is not None
    assert parse("a b") is None
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Failed to parse arguments: 'a b'" and out[2].startswith(
        "  defining = False, token_list = ['foo', '(', 'a', 'b', ')']")
    w.mgr.fPyiLogicalAnalyzer = None
    assert parse("a") is None
    assert capsys.readouterr().out.startswith("Failed to parse arguments: 'a'")


# -- completions ----------------------------------------------------------------

class ScopeIter:
    def __init__(self):
        self.done = 0

    def Done(self):
        self.done += 1


def maker(resolved_dict, for_attrib, names=None):
    """A probe maker whose name-adding slots record their calls; its scope
    iterator, when asked, puts `names` into the completion dictionary."""
    m = probe.ProbeCompletionsMaker(resolved_dict, for_attrib)
    m.calls = []
    m.iters = []

    def scope_iter(single, ctx):
        m.iters.append(ScopeIter())
        return m.iters[-1]

    def add_names(info_iter, ctx):
        m.calls.append(("names", info_iter))
        m._fCompletionsDict.update(names or {})

    m._GetScopeIter = scope_iter
    m.add_to_completion_names = add_names
    m.add_fully_scoped_to_dicts = lambda fsn_, domains, resolved, reason: m.calls.append(
        ("field", fsn_.loc, fsn_.scope_name, fsn_.name, domains, resolved, reason))
    m.add_all_names_from_resolved = lambda resolved, depth, ctx: m.calls.append(
        ("all", sorted((s.loc.fUrl, s.GetClassNameOfInstance()) for s in resolved), depth))
    return m


def test_enum_completions(w):
    names = {"RED": ("x",), "method": ("y",), "Nested": (), "__doc__": ("z",), "shared": ()}
    for resolved_dict in ({"RED": {"old"}}, None):
        m = maker(resolved_dict, True, names)
        color, other = cls_of(w, "Color"), inst(w.mod, "Mixin|0|")
        resolved = {color, other}
        assert w.enum.AddCompletions(resolved, m, ctx_at(w)) is None
        assert resolved == {other} and [i.done for i in m.iters] == [1]
        assert m._fCompletionsDict == dict(names, RED=("instance",))
        if resolved_dict is not None:
            (red,) = resolved_dict["RED"]
            assert red.GetClassNameOfInstance() == "Color|0|"
    m = maker({}, True)
    resolved = {cls_of(w, "Mixin")}
    w.enum.AddCompletions(resolved, m, ctx_at(w))
    assert m.calls == [] and len(resolved) == 1


def test_named_tuple_completions(w):
    nt, ctx = w.nt, ctx_at(w)
    text = nt._GetSpecializedClassName(sf.CNamedTupleDefn(w.mod, "P", ["x", "y"], ["int", None]),
                                       ctx)
    generic = [("all", [(w.typing.fUrl, "NamedTuple|0|")], 1)]
    m = maker({}, False)
    resolved = {inst(w.typing_pyi, text)}
    nt.AddCompletions(resolved, m, ctx)
    assert resolved == set() and m.calls == [
        ("field", w.mod, "P:", "x", (), None, None),
        ("field", w.mod, "P:", "y", (), None, None)] + generic
    m = maker({}, False)
    nt.AddCompletions({sd.CreateSingleResolvedForClass(w.typing_pyi, text)}, m, ctx)
    assert m.calls == generic
    point = cls_of(w, "Point")
    m = maker({}, False)
    resolved = {point}
    nt.AddCompletions(resolved, m, ctx)
    assert resolved == {point} and m.calls == []
    # The class object: its own body's names (leaf only), its fields and the
    # generic named-tuple names.
    m = maker({}, True)
    resolved = {point}
    nt.AddCompletions(resolved, m, ctx)
    assert resolved == set() and m.calls[0][0] == "names" and m.calls[1:] == [
        ("field", w.mod, "Point|0|", "y", (), None, None),
        ("field", w.mod, "Point|0|", "x", (), None, None)] + generic
    with pytest.raises(AttributeError):
        nt.AddCompletions({point}, None, ctx)


def real_maker(w, for_attrib, resolved_dict=None):
    return cm.CCompletionsMaker(w.core, visible_from=fsn(w.mod, "", ""), for_attrib=for_attrib,
                                resolved_dict=resolved_dict)


def test_enum_completions_on_the_maker(w):
    """The enum cases again on the completion maker itself: its walk of the
    class scope records the names, then the members become instances."""
    for resolved_dict in ({}, None):
        m = real_maker(w, True, resolved_dict)
        color, other = cls_of(w, "Color"), inst(w.mod, "Mixin|0|")
        resolved = {color, other}
        assert w.enum.AddCompletions(resolved, m, ctx_at(w)) is None
        got = m.GetCompletionsDict()
        assert resolved == {other} and set(got) == {"RED", "GREEN", "method", "Nested", "os", "path"}
        assert got["RED"] == got["GREEN"] == ("instance",) and "method" in got["method"]
        if resolved_dict is not None:
            assert summary(resolved_dict["RED"]) == [("i", "Color|0|", "mod.py")]
    m = real_maker(w, True, {})
    resolved = {cls_of(w, "Mixin")}
    w.enum.AddCompletions(resolved, m, ctx_at(w))
    assert m.GetCompletionsDict() == {} and len(resolved) == 1
    # A whole build asks the special cases first, for inherited members too.
    ctx = ctx_at(w)
    m = real_maker(w, True, {})
    m.Build(resolve(w, "Shade", ctx=ctx), ctx)
    got = m.GetCompletionsDict()
    assert {n for n, words in got.items() if words == ("instance",)} == {"RED", "GREEN", "DARK"}
    assert "inherited" in got["shared"]


def test_named_tuple_completions_on_the_maker(w):
    nt, ctx = w.nt, ctx_at(w)
    text = nt._GetSpecializedClassName(sf.CNamedTupleDefn(w.mod, "P", ["x", "y"], ["int", None]),
                                       ctx)
    generic = real_maker(w, True)
    generic._AddAllNamesFromResolved({inst(w.typing, "NamedTuple|0|")}, 1, ctx)
    generic = generic.GetCompletionsDict()
    assert generic
    m = real_maker(w, True)
    resolved = {inst(w.typing_pyi, text)}
    nt.AddCompletions(resolved, m, ctx)
    assert resolved == set() and m.GetCompletionsDict() == dict(generic, x=(), y=())
    m = real_maker(w, True)
    nt.AddCompletions({sd.CreateSingleResolvedForClass(w.typing_pyi, text)}, m, ctx)
    assert m.GetCompletionsDict() == generic
    point = cls_of(w, "Point")
    m = real_maker(w, False)
    resolved = {point}
    nt.AddCompletions(resolved, m, ctx)
    assert resolved == {point} and m.GetCompletionsDict() == {}
    m = real_maker(w, True)
    resolved = {point}
    nt.AddCompletions(resolved, m, ctx)
    names = m.GetCompletionsDict()
    assert resolved == set() and set(names) == set(generic) | {"label", "x", "y"}
    assert names["x"] == () and "string" in names["label"]
    assert {k: names[k] for k in generic} == generic
    # Through a whole build: the fields of an instance made by NamedTuple().
    user(w, MORE)
    ctx = ctx_at(w)
    m = real_maker(w, True)
    m.Build(resolve(w, "P3(1, 'x')", ctx=ctx), ctx)
    assert m.GetCompletionsDict() == dict(generic, a=(), b=())


def test_manager_makes_its_stub_analyzer(w):
    from duvadera.manager import CAnalysisManager
    import singleton
    mgr = CAnalysisManager(w.factory)
    assert type(mgr.fPyiLogicalAnalyzer).__name__ == "CPGenAnalyzerImpl"
    singleton.GetSingletons().fAnalysisMgr = mgr
    assert len(sf._ParseArgsToNodes("a, b=2")) == 2
    del mgr.fPyiLogicalAnalyzer
    with pytest.raises(AttributeError):
        mgr.fPyiLogicalAnalyzer
