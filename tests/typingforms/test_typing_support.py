"""The typing support's special forms, Any/AnyStr/anything tests, type
variables and typing primitive calls, typing subscriptions and literal
values, through the real core over scanned stubs."""
import pytest

import duvadera.symboldata as sd
from conftest import ASSERTS, fsn, resolve, summary, user

# Every case runs the native typing support.
pytestmark = pytest.mark.native

USER = '''
from typing import Optional, Union, Literal, Type, Tuple, ClassVar, TypeVar, List, Generic
T = TypeVar('T')
class Foo: ...
class G(Generic[T]): ...
Mode = Literal['r', 'w']
'''


@pytest.fixture
def w(world):
    user(world, USER)
    return world


def inst(loc, cls):
    return sd.CreateSingleResolvedForInstance(loc, cls)


def cls(loc, name, bases="()"):
    n, i, s = sd.SplitScopeNameFromSuffixes(name)
    return sd.SingleResolvedInfo(sd.BuildClassInfo(n, i, s, bases), loc, "", None)


def hint(loc, text, scope="", inferred=False):
    return sd.SingleResolvedInfo((b":Y" if inferred else b":y") + text.encode(), loc, scope, None)


# -- special-form names and records --------------------------------------

def test_special_form_names_by_location_and_form(w):
    s = w.support
    for name in ("Optional", "Optional|0|", "Optional|0|[int]", "Union", "TypeVar"):
        assert s.IsSpecialForm(w.typing, name) and s.IsSpecialForm(w.typing_pyi, name)
    assert s.IsSpecialForm(w.typing, "Optional:")             # an instance name
    for name in ("AnyStr", "Generic", "NamedTuple", "List"):
        assert not s.IsSpecialForm(w.typing, name)
    assert not s.IsSpecialForm(w.mod, "Optional")             # not a typing location
    assert not s.IsSpecialForm(w.typing)                      # a location alone
    assert s.IsSpecialForm(fsn(w.typing, "", "Union"))
    assert not s.IsSpecialForm(fsn(w.typing, "C", "Union"))   # not at module level
    assert not s.IsSpecialForm(fsn(w.typing, "", "Union"), "Union")
    record = cls(w.typing, "Optional|0|[int]")
    assert s.IsSpecialForm(record) and not s.IsSpecialForm(record, "x")
    assert s.IsSpecialForm(inst(w.typing, "Union|0|[int,str]"))
    func = sd.SingleResolvedInfo(b":dOptional(self, parameters)", w.typing, "", None)
    assert not s.IsSpecialForm(func)
    assert s.GetSpecialFormName(func, False, None) == "Optional"
    assert s.GetSpecialFormName(record, False, None) == "Optional"
    assert s.GetSpecialFormName(cls(w.mod, "Optional|0|"), False, None) is None
    with pytest.raises(TypeError, match="Expected unicode, got int"):
        s.IsSpecialForm(w.typing, 3)


def test_pseudo_class_records(w):
    s = w.support
    made = s.GetSingleForSpecialFormName("Optional", w.typing_pyi)
    assert (made.ibytes, made.loc, made.scope_name) == (b":cOptional|0|()", w.typing, "")
    assert s.GetSingleForSpecialFormName("Tuple").ibytes == b":cTuple|0|(tuple)"
    assert s.GetSingleForSpecialFormName("Tuple|0|[int]").ibytes == b":cTuple|0|[int](tuple)"
    assert s.GetSingleForSpecialFormName("Union[int, str]").ibytes == b":cUnion|0|[int, str]()"
    assert s.GetSingleForSpecialFormName("Optional", w.mod).loc == w.mod
    assert s.GetSingleForSpecialFormName("Optional\0x").ibytes == b":cOptional\0x|0|()"


def test_special_form_declarations_found_by_lookup(w):
    """The typing module's `X: _SpecialForm` record stands for the form's
    pseudo class when the expression names a form, and for nothing else."""
    declared = hint(w.typing_pyi, "_SpecialForm")
    for name, expected in ((".Optional", [("c", "Optional|0|", "typing.py")]),
                           ("Union", [("c", "Union|0|", "typing.py")]),
                           (".placeholder", []), ("Foo", [])):
        ctx = w.core.NewContext()
        ctx.SetWholeExpr(fsn(w.typing_pyi, "", name), False)
        found = set()
        assert w.core._AddResolvedsForTypeHint(found, declared, ctx) is None
        assert summary(found) == expected, name
    # Another hint is itself the answer.
    found = set()
    w.core._AddResolvedsForTypeHint(found, hint(w.mod, "Foo"), ctx)
    assert summary(found) == [("y", ":yFoo", "mod.py")]


def test_special_form_scope_records(w):
    s = w.support
    assert s.IsSpecialFormHintSingle(hint(w.typing_pyi, "_SpecialForm"))
    assert not s.IsSpecialFormHintSingle(hint(w.mod, "_SpecialForm"))
    assert not s.IsSpecialFormHintSingle(hint(w.typing, "_SpecialForm", inferred=True))
    record = w.core.GetScopeRecord(w.typing, "Union", w.ctx)
    assert (record.key.for_loc, record.key.for_scope, record.key.scanned_loc,
            record.key.scanned_scope, record.key.scan_name) == (w.typing, "Union", w.typing,
                                                                  "Union", None)
    assert not record.incomplete and not record.does_not_exist and record.type_equivs == {}
    assert record.disk_mtime == w.typing.GetLastModificationTime() > 0
    assert w.core.GetScopeRecord(w.typing, "Listing", w.ctx) is None


@pytest.mark.parametrize("expr, expected", [
    ("Optional", [("c", "Optional|0|", "typing.py")]),
    ("Optional[int]", [("c", "int|0|", "builtins.pyi")]),
    ("Optional[Foo, str]", [("c", "Foo|0|", "mod.py")]),           # only the first member
    ("Union[int, str]", [("c", "int|0|", "builtins.pyi"), ("c", "str|0|", "builtins.pyi")]),
    ("Union[Tuple[int, str], Foo]", [("c", "Foo|0|", "mod.py"),
                                     ("c", "Tuple|0|[int,str]", "typing.py")]),
    ("Literal['a:b', 'w']", [("c", "Literal|0|['a:b', 'w']", "typing.py")]),
    ("Tuple[int]", [("c", "Tuple|0|[int]", "typing.py")]),        # generic, not a form
    ("ClassVar[int]", [("c", "int|0|", "builtins.pyi")]),       # the class attribute's type
    ("Optional['Foo']", [("c", "Foo|0|", "mod.py")]),             # a forward reference
    ("Union['Foo', \"int\"]", [("c", "Foo|0|", "mod.py"), ("c", "int|0|", "builtins.pyi")]),
    ("Foo[int]", []),                                             # not generic
    ("G[T]", [("c", "G|0|", "mod.py")]),                          # only type variables
    ("G[int]", [("c", "G|0|[int]", "mod.py")]),
])
def test_typing_subscriptions(w, expr, expected):
    assert summary(resolve(w, expr)) == expected


def test_typing_get_item_edges(w):
    s, ctx = w.support, w.core.NewContext()
    foo = resolve(w, "Foo")
    ctx.fWholeExpr = fsn(w.mod, "", "x")
    for trailer in ("[1:2]", "[:]"):
        assert s.ResolveTypingGetItem(foo, trailer, ctx) is None
    assert s.ResolveTypingGetItem({inst(w.mod, "Foo|0|")}, "[0]", ctx) is None
    (typed,) = s.ResolveTypingGetItem(foo | resolve(w, "Type"), "[Foo]", ctx)
    assert typed.GetDefinedScopeName().startswith("Type|0|[(:u")
    assert s._ResolveGetItemForSpecialForm("Callable|0|", "[int]", w.mod, "", ctx) == set()
    if ASSERTS:
        with pytest.raises(AssertionError):
            s.ResolveTypingGetItem(foo, "[]", ctx)
    with pytest.raises(TypeError):
        s.ResolveTypingGetItem(foo, 3, ctx)


def test_expand_special_form(w):
    s, ctx = w.support, w.core.NewContext()
    expand = lambda name: s.ExpandSpecialForm(cls(w.typing, name), ctx)  # noqa: E731
    assert summary(expand("Optional|0|[int]")) == [("c", "int|0|", "builtins.pyi")]
    assert len(expand("Union|0|[int,str]")) == 2
    assert summary(expand("Type|0|[int]")) == [("c", "int|0|", "builtins.pyi")]
    for name in ("Optional|0|", "Optional|0|[int,str]", "Literal|0|[1]", "Any|0|"):
        assert expand(name) == set()
    for name in ("Tuple|0|[int]", "TypeVar|0|"):
        assert expand(name) is None
    assert s.ExpandSpecialForm(cls(w.mod, "Foo|0|"), ctx) is None
    assert [summary(x) for x in s._ResolveEachSubscript("[int, str]", w.mod, "", ctx)] == [
        [("c", "int|0|", "builtins.pyi")], [("c", "str|0|", "builtins.pyi")]]
    assert s._ResolveEachSubscript(None, w.mod, "", ctx) == []


def test_typing_stub_placeholders(w):
    s = w.support
    check = lambda loc, scope, infos: s.IsTypingPyiDummyVariable(  # noqa: E731
        fsn(loc, scope, "placeholder"), infos, None)
    assert check(w.typing_pyi, "", b":n3;:g4;object()")
    assert check(w.typing_pyi, "", b"")
    assert not check(w.typing_pyi, "", b":n3;int()")
    assert not check(w.typing, "", b"object()")
    assert not check(w.typing_pyi, "C", b"object()")
    assert not check(w.mod, "", b"object()")


# -- Any, AnyStr and anything ------------------------------------------------

def test_any_tests(w):
    s, ctx = w.support, w.core.NewContext()
    assert s.IsSingleResolvedAny(hint(w.mod, "().Any", "f"), False, ctx)
    assert s.IsSingleResolvedAny(hint(w.typing, "Any"), False, ctx)
    assert not s.IsSingleResolvedAny(hint(w.typing, "object"), True, ctx)   # final there
    assert not s.IsSingleResolvedAny(hint(w.mod, "Any"), False, ctx)
    user(w, "from typing import Any\nhinted: Any\n", "proj/other.py")
    assert s.IsSingleResolvedAny(hint(w.mod, "Any"), True, ctx)
    assert not s.IsSingleResolvedAny(hint(w.mod, "hinted"), True, ctx)    # two levels
    assert s.IsSingleResolvedAny(inst(w.typing, "_Any|0|"), False, ctx)
    assert not s.IsSingleResolvedAny(inst(w.mod, "_Any|0|"), False, ctx)
    assert s.IsAny(fsn(w.mod, "", "Any"), ctx)
    assert not s.IsAny(fsn(w.mod, "", "nothing_here"), ctx)
    with pytest.raises(AttributeError):
        s.IsSingleResolvedAny(None, False, ctx)
    with pytest.raises(TypeError):
        s.IsSingleResolvedAny(3, False, ctx)


def test_anystr_tests(w):
    s, ctx = w.support, w.core.NewContext()
    lc = w.core._fLocCache
    lc.FetchSingleResolveds()
    assert s.IsSingleAnyStr(lc.fAnyStrSingleResolved, False, ctx)
    assert lc.fAnyStrSingleResolved.GetClassNameOfInstance() == "TypeVar|0|['AnyStr',bytes,str]"
    assert s.IsSingleAnyStr(inst(w.typing_pyi, "TypeVar|0|['AnyStr',bytes,str]"), False, ctx)
    assert not s.IsSingleAnyStr(inst(w.typing, "TypeVar|0|['T',]"), False, ctx)
    assert not s.IsSingleAnyStr(inst(w.typing, "TypeVar|0|"), False, ctx)
    for text in ("TypeVar|0|('AnyStr', str, bytes)", 'TypeVar|0|("AnyStr", str)', "AnyStr"):
        assert s.IsSingleAnyStr(hint(w.typing, text), False, ctx)
    assert not s.IsSingleAnyStr(hint(w.typing, "TypeVar|0|('AnyStr', str)", inferred=True),
                                False, ctx)


def test_allows_anything_and_specialized_tuples(w):
    s = w.support
    assert s.DoesSingleAllowAnything(inst(w.builtins, "object|0|")) is True
    assert s.DoesSingleAllowAnything(cls(w.builtins, "object|0|")) is False
    assert s.DoesSingleAllowAnything(inst(w.mod, "object|0|")) is False
    assert s.DoesSingleAllowAnything(hint(w.typing, "TypeVar|0|('T')", "X", True)) is True
    assert s.DoesSingleAllowAnything(inst(w.typing, "TypeVar|0|['T',]")) is True
    tuple_test = s.IsSpecializedTupleInstanceSingle
    assert tuple_test(inst(w.builtins, "tuple|0|[int,str]"))
    assert not tuple_test(inst(w.builtins, "tuple|0|"))
    assert tuple_test(inst(w.typing, "Tuple|0|[int]"))
    assert not tuple_test(cls(w.builtins, "tuple|0|[int]"))
    assert not tuple_test(inst(w.mod, "tuple|0|[int]"))


# -- type variables and typing primitive calls ---------------------------

def test_typing_primitive_calls(w):
    s, ctx = w.support, w.core.NewContext()
    typevar = cls(w.typing, "TypeVar|0|")
    (made,) = s.GetResolvedForTypingPrimitiveCall(typevar, "('T', int, str)", w.mod, "", ctx)
    assert (made.ibytes, made.loc, made.scope_name) == (b":yTypeVar|0|('T', int, str)",
                                                         w.typing, "")
    new = sd.SingleResolvedInfo(b":mTypeVar|0|.__new__|0|(cls)", w.typing, "TypeVar|0|", None)
    assert s.GetResolvedForTypingPrimitiveCall(new, "('T')", w.mod, "", ctx) == {
        sd.SingleResolvedInfo(b":yTypeVar|0|('T')", w.typing, b"", None)}
    assert s.GetResolvedForTypingPrimitiveCall(cls(w.typing, "TypeVar|1|"), "()", w.mod, "",
                                               ctx) is None
    assert s.GetResolvedForTypingPrimitiveCall(cls(w.mod, "TypeVar|0|"), "()", w.mod, "",
                                               ctx) is None
    alias = cls(w.typing, "_SpecialGenericAlias|0|")
    got = s.GetResolvedForTypingPrimitiveCall(alias, "(list, 1, inst=False, name='List')",
                                              w.typing, "", ctx)
    assert summary(got) == [("c", "list|0|", "builtins.pyi")]
    assert s.GetResolvedForTypingPrimitiveCall(alias, "()", w.typing, "", ctx) is None


@pytest.mark.parametrize("text, args, name", [
    ("TypeVar|0|('T', Dict[str, int])", ["'T'", " Dict[str, int]"], "T"),
    ("TypeVar|0|()", [], None),
    ("TypeVar|0|('T',)", ["'T'"], "T"),
    ('TypeVar|0|("T")', ['"T"'], "T"),
    ("TypeVar|0|('')", ["''"], ""),
    ("TypeVar|0|( r'T')", [" r'T'"], "T"),
    ("TypeVar|0|('''T''')", ["'''T'''"], "T"),
    ("TypeVar|0|(name)", ["name"], None),
    ("TypeVar|0|(b'T')", ["b'T'"], None),
    ("TypeVar|0|('T'", None, None),
])
def test_typevar_constructor_hints(w, text, args, name):
    s = w.support
    record = hint(w.typing, text)
    assert s._GetTypeVarCanstructorGeneratedHintArgs(record) == args
    assert s._GetNameFromTypeVarConstructorHint(record) == name
    for other in (hint(w.typing, text, inferred=True), hint(w.mod, text)):
        assert s._GetTypeVarCanstructorGeneratedHintArgs(other) is None


def test_is_typevar_and_anything(w):
    s, ctx = w.support, w.core.NewContext()
    for text in ("T", "(T)"):
        assert s.IsTypeVar(fsn(w.mod, "", text), ctx) and s.IsAnything(fsn(w.mod, "", text), ctx)
    assert not s.IsTypeVar(fsn(w.mod, "", "TypeVar"), ctx)    # the class itself
    assert not s.IsAnything(fsn(w.mod, "", "Foo"), ctx)
    user(w, "import typing\nclass TypeVar: ...\nU = TypeVar()\n", "proj/other.py")
    other = w.mod
    assert not s.IsTypeVar(fsn(other, "", "U"), ctx)          # a class outside typing
    assert not s.IsTypeVar(fsn(other, "", "typing.TypeVar"), ctx)
    assert not s.IsAnything(fsn(other, "", "U"), ctx)


@pytest.mark.parametrize("subscripts, shown", [
    ("[T, Foo]", "[Any, Foo]"), ("[T]", ""), ("[Foo, int]", "[Foo, int]"), ("[nosuch, Foo]", "[nosuch, Foo]"),
])
def test_subscripts_display_through_the_registry(w, monkeypatch, subscripts, shown):
    # The symbol records' display finds this core only through the registry,
    # and asks it and its typing support by attribute.
    monkeypatch.setattr(w.mgr, "fInferenceCore", w.core)
    assert sd._GetDisplaySubscripts(subscripts, w.mod, "") == shown


# -- literal values -----------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("Literal['r', 'w']", {"r", "w"}),
    ("Literal[1, -2, +3]", {1, -2, 3}),
    ("Literal[True, None, b'x', 1.5]", {True, None, b"x", 1.5}),
    ("Literal['a, b', 'c']", {"a, b", "c"}),
    ("Literal[Foo.RED]", set()),
    ("int", None),
    ("List[int]", None),
    ("Mode", {"r", "w"}),
    ("Literal[ , ]", None),
])
def test_matching_literals(w, text, expected, capsys):
    got = w.support.GetMatchingLiterals(fsn(w.mod, "", text), w.core.NewContext())
    assert got == expected and type(got) is type(expected)
    printed = capsys.readouterr().out
    if expected == set():
        assert printed == ("SyntaxError in GetMatchingLiterals(): 'Foo.RED'\n" if ASSERTS else "")


def test_special_forms_declared_as_hints(world):
    """A typing module whose forms are `X: _SpecialForm` variables, as in the
    stub files: the hint records become the forms' pseudo classes."""
    from conftest import TYPING_PYI
    world.scan("std/typing.py", TYPING_PYI + "class TypeVar: ...\n")
    user(world, "from typing import Optional, Union, Callable, Any\nclass Foo: ...\n")
    assert summary(resolve(world, "Callable")) == [("c", "Callable|0|", "typing.py")]
    assert summary(resolve(world, "Optional[Foo]")) == [("c", "Foo|0|", "mod.py")]
    assert len(resolve(world, "Union[int, str, Foo]")) == 3
    assert resolve(world, "Callable[[int], str]") == set()
    s, ctx = world.support, world.core.NewContext()
    assert s.IsAny(fsn(world.mod, "", "Any"), ctx)


def test_the_assertion_dependent_cases_under_optimisation():
    """The preconditions and the printed message that hold only with
    assertions on, run again in a fresh interpreter with -O."""
    import os
    from tarvtest import python_ok
    here = os.path.dirname(os.path.abspath(__file__))
    out = python_ok("""
        import sys, pytest
        code = pytest.main(["-q", "-p", "no:cacheprovider", "-W", "ignore::pytest.PytestConfigWarning",
                            sys.argv[1], "-k", "matching_literals or typing_get_item_edges"])
        print("exit", int(code), "optimized", sys.flags.optimize)
        """, "-O", args=[os.path.join(here, "test_typing_support.py")], cwd=here)
    assert out.splitlines()[-1] == "exit 0 optimized 1"
