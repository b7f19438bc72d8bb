"""The resolved-set reducer against the table engine: the driver's rules,
canonical records, generic reduction, special forms, type hints and
subscripts, and the guards against recursion and bad input."""
import pytest

import duvadera.canonicalize as cz
import duvadera.inferencecore as ic
from conftest import ASSERTS, Env

pytestmark = pytest.mark.native


def test_factory_flags_and_initial_state(env):
    r = cz.ResolvedReducer(env.engine, keep_hints=1, keep_any=0)
    assert (r._fKeepHints, r._fKeepAny, r._fEngine) == (True, False, env.engine)
    assert (r._fReducedSet, r._fGenericDict, r._fPrimitivesForAddedHints) == (set(), {}, set())
    assert r._fSubscriptReducer is None and r._fLocCache is env.lc
    assert r._fTypingSupportImpl is env.typing
    with pytest.raises(AttributeError):
        cz.ResolvedReducer(None, 0, 0)
    with pytest.raises(TypeError):
        cz.ResolvedReducer(1, 0, 0)
    kinds = {chr(k) for k in range(256) if r._IsAlwaysCanonicalKind(k)}
    assert kinds == set("dmUciMD")
    assert {chr(k) for k in range(256) if r._IsTypeHintKind(k)} == set("yY")


def test_driver_rules_and_accumulation(env):
    r = env.reducer()
    foo, func = env.inst("Foo|1|"), env.info(b":dF|1|(x)")
    unexpected = [env.info(b":n"), env.info(b":pos"), env.info(b"a.b")]
    assert r.ReduceResolved({foo, func, *unexpected}) == {foo, func}
    assert sorted(env.engine.logged) == sorted(
        "Unexpected single in ReduceResolved(): %r" % s for s in unexpected)
    bar = env.inst("Bar|1|")
    assert r.ReduceResolved({bar}) == {foo, func, bar}  # nothing is cleared
    r.Clear()
    assert r.ReduceResolved(set(), env.ctx()) == set()
    assert r.ReduceResolved({bar}) == {bar}


def test_typed_literals_become_builtin_instances(env):
    r = env.reducer()
    lit = env.info(b":tint|0|: 5")
    assert r.ReduceResolved({lit}) == {env.inst("int|0|", env.b)}
    r.Clear()
    assert r.ReduceResolved({env.info(b":tstr|0|: 'a'")}) == {env.lc.fStrSingleResolved}


@pytest.mark.parametrize("version, name, expected", [
    ((3, 11, 0), "str", ["fStrSingleResolved"]),
    ((3, 11, 0), "bytes", ["fBytesSingleResolved"]),
    ((2, 7, 0), "bytes", ["fStrSingleResolved"]),
    ((2, 7, 0), "basestring", ["fStrSingleResolved", "fUnicodeSingleResolved"]),
    ((3, 11, 0), "basestring", ["fStrSingleResolved", "fBytesSingleResolved"]),
    ((3, 11, 0), "unicode", ["fUnicodeSingleResolved"]),
])
def test_string_instances_by_version(tmp_path, version, name, expected):
    env = Env(tmp_path, version)
    r = env.reducer()
    got = r.ReduceResolved({env.inst(name + "|0|", env.b)})
    assert got == {getattr(env.lc, f) for f in expected}
    assert r._fGenericDict == {}
    # Not in a builtins file, or the class itself: kept as it is.
    r.Clear()
    keep = {env.inst(name + "|0|"), env.cls(name + "|0|", env.b)}
    assert r.ReduceResolved(keep) == keep
    env.core.destroy()


def test_builtins_records_move_to_the_main_builtins_location(env):
    other = env.loc("std2/builtins.pyi")
    r = env.reducer()
    moved = r.ReduceResolved({env.cls("list|0|", other), env.cls("list|0|", env.b),
                              env.info(b":Mos", other)})
    assert moved == {env.cls("list|0|", env.b), env.info(b":Mos", env.b)}
    assert list(r._fGenericDict) == [(ord("c"), env.b, "list|0|")]


def test_generic_reduction(env):
    r = env.reducer()
    plain, spec1, spec2 = env.inst("L|1|"), env.inst("L|1|[int]"), env.inst("L|1|[str]")
    cls = env.cls("L|1|")
    other_loc = env.inst("L|1|", env.loc("std/typing.py"))
    got = r.ReduceResolved({plain, spec1, spec2, cls, other_loc})
    assert got == {spec1, spec2, cls, other_loc}
    r.Clear()
    assert r.ReduceResolved({plain, cls}) == {plain, cls}
    # Base names carry an index on every part, whichever way the name is written.
    r.Clear()
    dotted, dotted_spec = env.inst("A.L|1|"), env.inst("A|0|.L|1|[int]")
    assert r.ReduceResolved({dotted, dotted_spec}) == {dotted_spec}
    assert list(r._fGenericDict) == [(ord("i"), env.mod, "A|0|.L|1|")]
    assert r._ReduceSpecializedList(env.mod, "L|1|", [(spec1, "[int]")], None) == ()
    assert r._AllSubscriptsSubset([{1}], [{1, 2}]) is False
    assert r._AllSubscriptsSubset([{1, 2}], [{1}]) is True
    assert r._AllSubscriptsSubset([], [{1}]) is False and r._AllSubscriptsSubset([], []) is True
    assert r._GetUnionChoices(env.mod, "A|0|.L|1|", "None", None) == {env.lc.fNoneSingleResolved}
    env.engine.answers["X"] = {plain}
    assert r._GetUnionChoices(env.mod, "A|0|.L|1|", "X", env.ctx()) == {plain}
    assert env.engine.resolved == ["X"]


def test_class_names_of_nested_classes(env):
    r = env.reducer()
    nested = env.cls("A|0|.B|0|")
    assert nested.scope_name == "A|0|"
    assert r._GetClassNameOfClassOrInstance(nested) == "A|0|.B|0|"
    assert r._ConvertSingleResolvedFromHint(nested) == env.inst("A|0|.B|0|")
    assert r._ConvertSingleResolvedFromHint(env.cls("Foo|2|")) == env.inst("Foo|2|")
    func = env.info(b":dF|1|(x)")
    assert r._ConvertSingleResolvedFromHint(func) is func
    assert r._GetClassNameOfClassOrInstance(func) is None


def special(env, name, kind="i"):
    s = env.inst(name, env.loc("std/typing.py")) if kind == "i" else env.cls(
        name, env.loc("std/typing.py"))
    env.typing.special.add(s)
    return s


def test_special_form_reduction(env):
    r, keep_any = env.reducer(), env.reducer(keep_any=True)
    any_ = special(env, "Any|0|[x]")
    env.typing.any.add(any_)
    assert r._ReduceSpecialFormSingle(any_, None) == set()
    assert keep_any._ReduceSpecialFormSingle(any_, None) == {any_}
    for bare in ("Optional|0|", "Tuple|0|[int, str]"):
        s = special(env, bare)
        assert r._ReduceSpecialFormSingle(s, None) == {s}
    foo, bar = env.inst("Foo|1|"), env.inst("Bar|1|")
    env.engine.answers.update(Foo={foo}, Bar={bar})
    tv = special(env, "TypeVar|0|['T', Foo, Bar]")
    assert r._ReduceSpecialFormSingle(tv, None, True) == set()
    assert r._ReduceSpecialFormSingle(tv, None) == {foo, bar}
    assert "'T'" not in env.engine.resolved
    typ = special(env, "Type|0|[Foo]")
    env.typing.expand[typ] = {env.cls("Foo|1|")}
    assert r._ReduceSpecialFormSingle(typ, None) == {env.cls("Foo|1|")}
    opt = special(env, "Optional|0|[Foo]")
    env.typing.getitem[("Optional|0|", "[Foo]")] = {foo}
    assert r._ReduceSpecialFormSingle(opt, None) == {foo}
    assert r._ReduceSpecialFormSingle(special(env, "ClassVar|0|[int]"), None) == set()
    # The driver: a reduction to itself is canonical; others are dispatched again.
    assert r.ReduceResolved({opt, special(env, "Optional|0|")}) == {
        foo, env.inst("Optional|0|", env.loc("std/typing.py"))}


def test_a_special_form_holding_itself_ends(env):
    r = env.reducer()
    u = special(env, "Union|0|[int, U]")
    env.typing.getitem[("Union|0|", "[int, U]")] = {u, env.inst("int|0|", env.b)}
    assert r.ReduceResolved({u}) == {env.inst("int|0|", env.b)}
    # Two forms holding each other, through hints as well.
    a, b = special(env, "Union|0|[A]"), special(env, "Union|0|[B]")
    hint = env.info(b":yB")
    env.typing.getitem.update({("Union|0|", "[A]"): {b}, ("Union|0|", "[B]"): {hint}})
    env.engine.answers["B"] = {a}
    r.Clear()
    assert r.ReduceResolved({a}) == set()


def test_type_hint_reduction(env):
    r, keep_any = env.reducer(), env.reducer(keep_any=True)
    foo_cls = env.cls("Foo|2|")
    env.engine.answers.update(Foo={foo_cls}, x={env.inst("Foo|2|")})
    assert r._ReduceTypeHintSingleResolved(env.info(b":yFoo"), None) == {env.inst("Foo|2|")}
    assert r._ReduceTypeHintSingleResolved(env.info(b":Yx"), None) == set()
    any_ = special(env, "Any|0|")
    env.typing.any.add(any_)
    env.engine.answers["Any"] = {any_}
    assert r._ReduceTypeHintSingleResolved(env.info(b":yAny"), None) == set()
    assert keep_any._ReduceTypeHintSingleResolved(env.info(b":yAny"), None) == {any_}
    typ = special(env, "Type|0|[Foo]")
    env.typing.expand[typ] = {foo_cls}
    opt = special(env, "Optional|0|[Foo]")
    env.typing.getitem[("Optional|0|", "[Foo]")] = {foo_cls}
    env.engine.answers.update(T={typ}, O={opt})
    assert r._ReduceTypeHintSingleResolved(env.info(b":yT"), None) == {foo_cls}
    assert r._ReduceTypeHintSingleResolved(env.info(b":yO"), None) == {env.inst("Foo|2|")}
    # Generic classes: their subscripts reduced; none left when all say nothing.
    env.engine.answers.update(L={env.cls("List|0|[Foo]")}, M={env.cls("List|0|[Q]")})
    assert r._ReduceTypeHintSingleResolved(env.info(b":yL"), None) == {
        env.inst("List|0|[Foo|2|]")}
    assert r._ReduceTypeHintSingleResolved(env.info(b":yM"), None) == {env.inst("List|0|")}
    nt = env.cls("NamedTuple|0|[a, b]", env.loc("std/typing.py"))
    env.engine.answers["N"] = {nt}
    assert r._ReduceTypeHintSingleResolved(env.info(b":yN"), None) == {
        env.inst("NamedTuple|0|[a, b]", env.loc("std/typing.py"))}
    # The driver: hints replaced, or kept with what they stand for left out.
    hint = env.info(b":yFoo")
    assert r.ReduceResolved({hint}) == {env.inst("Foo|2|")}
    keep = env.reducer(keep_hints=True)
    assert keep.ReduceResolved({hint, env.inst("Foo|2|")}) == {hint}


def test_a_record_that_is_no_hint(env):
    r = env.reducer()
    foo = env.inst("Foo|1|")
    if ASSERTS:
        with pytest.raises(AssertionError, match=r"^Invalid single resolved: CSingleResolvedInfo"):
            r._ReduceTypeHintSingleResolved(foo, None)
    else:
        assert r._ReduceTypeHintSingleResolved(foo, None) == set()


def test_subscript_reduction(env):
    r = env.reducer()
    text = "int"
    assert r._ReduceGenericSubscripts(None, True, env.mod, "", None) is None
    assert r._ReduceGenericSubscripts(text, True, env.mod, "", None) is text
    for same in ("[int", "[]"):
        assert r._ReduceGenericSubscripts(same, True, env.mod, "", None) is same
    tv, any_ = env.inst("TypeVar|0|", env.loc("std/typing.py")), special(env, "Any|0|")
    env.typing.anything.update({tv, any_})
    env.engine.answers.update(T={tv}, Any={any_}, Foo={env.cls("Foo|1|")},
                              Bar={env.inst("Bar|1|")})
    env.engine.answers["D[str, int]"] = {env.inst("Dict|0|[str, int]")}
    assert r._ReduceGenericSubscripts("[T]", True, env.mod, "", None) is None
    assert r._ReduceGenericSubscripts("[Any]", True, env.mod, "", None) is None
    assert r._fSubscriptReducer is None
    assert r._ReduceGenericSubscripts("[Foo]", True, env.mod, "", None) == b"[Foo|1|]"
    nested = r._fSubscriptReducer
    assert type(nested) is cz.CResolvedReducerImpl
    assert r._ReduceGenericSubscripts("[Foo, Any]", 1, env.mod, "", None) == b"[Foo|1|,().Any]"
    assert r._ReduceGenericSubscripts("[ Foo , Bar ]", 0, env.mod, "", None) == b"[Foo|1|,Bar|1|]"
    env.engine.resolved.clear()
    assert r._ReduceGenericSubscripts("[D[str, int], Foo]", 0, env.mod, "", None) == (
        b"[Dict|0|[str, int],Foo|1|]")
    assert env.engine.resolved == ["D[str, int]", "Foo"]
    assert r._fSubscriptReducer is nested and nested._fReducedSet == {env.inst("Foo|1|")}
    r.Clear()
    assert r._fSubscriptReducer is nested


def test_bad_input(env):
    r = env.reducer()
    for bad in (frozenset(), [], None):
        with pytest.raises(TypeError):
            r.ReduceResolved(bad)
    with pytest.raises(TypeError):
        r.ReduceResolved({1})
    with pytest.raises(TypeError):
        r._ReduceGenericSubscripts(5, True, env.mod, "", None)
    with pytest.raises(TypeError):
        r._AddSingleToReducedSet(1, None)
    # A resolution that is no set.
    env.engine.dynamic = lambda fsn: [env.inst("Foo|1|")]
    with pytest.raises(TypeError, match="Expected set, got list"):
        r._ReduceTypeHintSingleResolved(env.info(b":yFoo"), None)
    r2 = cz.CResolvedReducerImpl.__new__(cz.CResolvedReducerImpl)
    with pytest.raises(TypeError):
        r2.ReduceResolved(set())


def test_deep_hints_raise_recursion_error(env):
    """Each hint names a generic class whose subscript is a further hint:
    every level nests one more reducer."""
    def resolve(fsn):
        name = fsn.name
        if name.startswith("H"):
            return {env.info(b":yX[H%d]" % (int(name[1:]) + 1))}
        return {env.cls("X|1|" + name[1:])}
    env.engine.dynamic = resolve
    with pytest.raises(RecursionError):
        env.reducer().ReduceResolved({env.info(b":yX[H0]")})
