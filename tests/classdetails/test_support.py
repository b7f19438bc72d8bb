"""The typing support's class questions over a real core and hand-built
records: definition records across files, the class-details build and its
cache, base texts, generic typing classes, redundant records and the
prefixing of texts that move to another scope."""
import pytest

import duvadera.inferencecore as ic
import duvadera.inferencestate as st
import duvadera.symboldata as sd
from conftest import cls_single

pytestmark = pytest.mark.native

C = ord("c")


def cls_info(name, bases="()", index=0, subscripts=None):
    return sd.BuildClassInfo(name, index, subscripts, bases) + (";:n%s" % name).encode()


@pytest.fixture
def mod(env):
    return env.loc("proj/mod.py")


@pytest.fixture
def ctx(env):
    return env.untimed_ctx()


def test_definition_records_exact_first(env, support, mod, ctx, capfd):
    env.add(mod, "", Box=cls_info("Box", "(Base)"),
            f=sd.BuildDefInfoStr(b":d", "f|0|", "()", []) + b";:nf")
    [box] = support._FindAllClsOrDefSingles(mod, "Box|0|", C, ctx)
    assert (box.ibytes, box.loc) == (b":cBox|0|(Base)", mod)
    # The stub of the module looks in its primary file: exact there too.
    assert support._FindAllClsOrDefSingles(env.loc("proj/mod.pyi"), "Box|0|", "c", ctx) == [box]
    assert support._FindAllClsOrDefSingles(mod, "Box|1|", C, ctx) == []
    assert support._FindAllClsOrDefSingles(mod, "Box|0|", ord("d"), ctx) == []
    assert support._FindAllClsOrDefSingles(mod, "Nope|0|", C, ctx) == []
    [f] = support._FindAllClsOrDefSingles(mod, "f|0|", b"d", ctx)
    assert f.kind == ord("d")
    assert capfd.readouterr().out == ""
    with pytest.raises(TypeError):
        support._FindAllClsOrDefSingles(mod, "Box|0|", "cc", ctx)
    with pytest.raises(TypeError, match="Argument 'ctx' has incorrect type"):
        support._FindAllClsOrDefSingles(mod, "Box|0|", C, 5)


def test_records_found_only_elsewhere_are_reported(env, support, mod, ctx, capfd):
    other = env.loc("proj/other.py")
    env.add(other, "", Box=b":u%s :s :cBox|0|();:nBox" % sd.EncodeUrl(mod.fUrl))
    [box] = support._FindAllClsOrDefSingles(other, "Box|0|", C, ctx)
    assert box.loc == mod
    lines = capfd.readouterr().out.splitlines()
    assert lines[0] == "Did not find primary in _FindAllClsOrDefSingles"
    assert lines[1] == "loc=%s defined_scope_name='Box|0|'" % (other,)
    assert lines[2] == "all_singles=%s" % ([box],)
    assert lines[3].startswith("lookup_results=[(") and len(lines) == 4


def test_build_and_cache(env, support, mod, ctx):
    env.add(mod, "", Box=cls_info("Box", "(Missing)"), Plain=cls_info("Plain"))
    d = support.GetClassDetailsByName(mod, "Box|0|", ctx)
    assert d.fPrimarySingle.ibytes == b":cBox|0|(Missing)" and d.fAllSingles == {d.fPrimarySingle}
    assert (d.fOrderedTypeVars, d.fPyiOrderedTypeVars) == ([], [])
    assert (d.fIsGenericClass, d.fIsGenericSubClass, d.fFinalized) == (False, False, False)
    # No base resolves (the built-in object neither, in this tree).
    assert d.fImmediateBaseList == [("Missing", None), ("object", None)]
    assert d.fAllBaseDetailsList == [] and d.fAllBasesResolved is False
    assert support.GetClassDetailsByName(mod, "Box|0|", env.core.NewContext()) is d
    assert support.GetClassDetailsByName(env.loc("proj/mod.pyi"), "Box|0|", ctx) is not d
    assert support.GetClassDetails(d.fPrimarySingle, ctx) is d
    assert support.GetClassDetailsByName(mod, "Nope|0|", ctx) is None
    assert support._fClassDetailsCache.FindCachedResult((mod, "Nope|0|"), None) is None
    plain = support.GetClassDetailsByName(mod, "Plain|0|", ctx)
    assert plain.fImmediateBaseList == [("object", None)]
    assert support.GetClassDetailsSet({d.fPrimarySingle, plain.fPrimarySingle}, ctx) == {d, plain}
    assert support.GetClassDetailsSet(set(), ctx) == set()


def test_ignore_cache_builds_anew_and_still_stores(env, support, mod):
    env.add(mod, "", Box=cls_info("Box"))
    ctx = st.CInferContext(-1.0, (), None, None, True)
    a = support.GetClassDetailsByName(mod, "Box|0|", ctx)
    b = support.GetClassDetailsByName(mod, "Box|0|", ctx)
    assert a is not b
    assert support.GetClassDetailsByName(mod, "Box|0|", env.core.NewContext()) is b


def test_out_of_time_gives_an_unfilled_uncached_object(env, support, mod):
    env.add(mod, "", Box=cls_info("Box", "(Missing)"))
    late = env.core.NewContext()
    late._Abandon()
    d = support.GetClassDetailsByName(mod, "Box|0|", late)
    assert d.fImmediateBaseList == [] and d.fAllBasesResolved is True
    fresh = support.GetClassDetailsByName(mod, "Box|0|", env.core.NewContext())
    assert fresh is not d and fresh.fImmediateBaseList != []


def test_subscripted_name_takes_the_generic_lists(env, support, mod, ctx):
    env.add(mod, "", Box=cls_info("Box"))
    generic = support.GetClassDetailsByName(mod, "Box|0|", ctx)
    d = support.GetClassDetailsByName(mod, "Box|0|[int]", ctx)
    assert d is not generic and (d.fDefinedScopeName, d.fSubscripts) == ("Box|0|[int]", "[int]")
    assert d.fPrimarySingle.ibytes == b":cBox|0|[int]()"
    assert d.fOrderedTypeVars == generic.fOrderedTypeVars
    # A specialised name whose generic class is not found: no class at all.
    assert support.GetClassDetailsByName(mod, "Nope|0|[int]", ctx) is None


def test_exception_mid_build_leaves_nothing_cached(env, support, mod):
    env.add(mod, "", Box=cls_info("Box", ""))
    calls = []

    def failing(loc, scope_name, merge_secondary=True, needs_scan_set=None):
        calls.append(scope_name)
        if len(calls) > 1:
            raise KeyError("record store failed")
        return env.cache.records.get((loc, scope_name))
    env.cache.GetScopeRecord = failing
    with pytest.raises(KeyError):
        support.GetClassDetailsByName(mod, "Box|0|", env.core.NewContext())
    assert support._fClassDetailsCache.FindCachedResult((mod, "Box|0|"), None) is None
    del env.cache.GetScopeRecord
    assert support.GetClassDetailsByName(mod, "Box|0|", env.core.NewContext()) is not None


def test_get_class_details_of_collections(env, support, mod, ctx):
    env.add(mod, "", A=cls_info("A"), B=cls_info("B"))
    a, b = cls_single(mod, "A|0|"), cls_single(mod, "B|0|")
    f = sd.SingleResolvedInfo(sd.BuildDefInfoStr(b":d", "f|0|", "()", []), mod, "", None)
    inst = sd.CreateSingleResolvedForInstance(mod, "A|0|")
    assert support.GetClassDetails(f, ctx) is None
    assert support.GetClassDetails(set(), ctx) is None
    assert support.GetClassDetails([f, inst], ctx) is None
    # Of several classes, the first in sort order, whatever the set's order.
    first = min(a, b)
    assert support.GetClassDetails({a, b}, ctx).fPrimarySingle == first
    assert support.GetClassDetails([b, a], ctx).fPrimarySingle == first
    assert support.GetClassDetailsForInstance({f, a}, ctx) is None
    assert support.GetClassDetailsSetForInstances(set(), ctx) == set()


@pytest.mark.parametrize("bases, expect", [
    ("()", []), ("", []), ("( A , B )", ["A", "B"]), ("(B, metaclass=M)", ["B", "metaclass=M"]),
    ("(Dict[str, int], 'x,y')", ["Dict[str, int]", "'x,y'"]), ("(A,)", ["A"]),
])
def test_base_name_list(env, support, mod, ctx, bases, expect):
    assert support._GetBaseNameList(cls_single(mod, "C|0|", bases), ctx) == expect


def test_empty_bases_come_from_the_first_definition(env, support, mod, ctx):
    env.add(mod, "", C=cls_info("C", "(Real)"))
    assert support._GetBaseNameList(cls_single(mod, "C|0|", ""), ctx) == ["Real"]
    inst = sd.CreateSingleResolvedForInstance(mod, "C|0|")
    assert support._GetBaseNameList(inst, ctx) == []


@pytest.mark.parametrize("where, name, generic", [
    ("std/typing.py", "Generic|0|", True), ("std/typing.py", "Generic", True),
    ("std/typing.py", "Protocol|0|[T]", True), ("std/typing.py", "_Protocol|1|", True),
    ("std/typing.py", "GenericAlias|0|", False), ("std/typing.py", "List|0|", False),
    ("proj/mod.py", "Generic|0|", False),
])
def test_is_generic_class(env, support, where, name, generic):
    assert support.IsGenericClass(cls_single(env.loc(where), name)) is generic


def test_typing_generic_gets_both_flags(env, support, ctx):
    typing = env.loc("std/typing.py")
    env.add(typing, "", Generic=cls_info("Generic"))
    d = support.GetClassDetailsByName(typing, "Generic|0|", ctx)
    assert (d.fIsGenericClass, d.fIsGenericSubClass) == (True, True)


def test_redundant_secondary_records(env, support, mod):
    pyi = env.loc("proj/mod.pyi")
    src, stub = cls_single(mod, "Box|0|"), cls_single(pyi, "Box|0|[int]")
    resolved = {src, stub}
    support.RemoveRedundantSingles(resolved)
    assert resolved == {src}
    other_index = cls_single(pyi, "Box|1|")
    f = sd.SingleResolvedInfo(sd.BuildDefInfoStr(b":d", "Box|0|", "()", []), pyi, "", None)
    inst = sd.CreateSingleResolvedForInstance(pyi, "Box|0|")
    lone_stub = cls_single(env.loc("proj/stub.pyi"), "Box|0|")
    for kept in ({src, other_index}, {src, f}, {src, inst}, {stub}, {stub, lone_stub}):
        copy = set(kept)
        assert support.RemoveRedundantSingles(copy) is None and copy == kept
    with pytest.raises(TypeError):
        support.RemoveRedundantSingles([src])


def test_prefixing_at_the_origin_returns_the_input(env, support, mod):
    ctx = env.core.NewContext()
    ctx.SetWholeExpr(sd.FullyScopedName(mod, "f", "x"), False)
    trailer = "[int,  Foo]"
    assert support._PrefixSubscripts(trailer, mod, "f", ctx) is trailer
    assert support._PrefixSingleExprForNewScope(trailer, mod, "f", ctx) is trailer


def test_prefixing_for_another_scope(env, support, mod):
    ctx = env.core.NewContext()
    ctx.SetWholeExpr(sd.FullyScopedName(mod, "", "x"), False)
    typing = env.loc("std/typing.py")
    done = "(:ux :s f)"
    # None, typing names and prefixed items stay; a dotted item is wrapped
    # whole, with the module scope's empty name after ":s".
    got = support._PrefixSubscripts("[ None, ().List, %s, mod.Foo ]" % done, typing, "", ctx)
    wrapped = support._PrefixSingleExprForNewScope("mod.Foo", typing, "", ctx)
    assert wrapped.startswith("(:u") and wrapped.endswith(" :s mod.Foo)")
    assert got == "[None,().List,%s,%s]" % (done, wrapped)
    assert support._PrefixSingleExprForNewScope(done, typing, "", ctx) is done


def test_quoted_subscripts_are_the_annotations_they_quote(env, support, mod):
    ctx = env.core.NewContext()
    ctx.SetWholeExpr(sd.FullyScopedName(mod, "f", "x"), False)
    # At the origin the quotes go and nothing is prefixed; a bytes literal,
    # an f-string and an empty string stay as written.
    got = support._PrefixSubscripts("[str, 'Foo', \"mod.Bar\", r' Baz ', b'x', f'y', '']", mod,
                                    "f", ctx)
    assert got == "[str,Foo,mod.Bar,Baz,b'x',f'y','']"
    # Elsewhere the quoted name is prefixed with the place it is read in.
    got = support._PrefixSubscripts("['Foo']", env.loc("std/typing.py"), "", ctx)
    assert got == "[%s]" % support._PrefixSingleExprForNewScope("Foo", env.loc("std/typing.py"),
                                                                "", ctx)


def test_all_subscripts_type_vars_from_the_containers(env, support, mod):
    ctx = env.core.NewContext()
    ctx.SetWholeExpr(sd.FullyScopedName(mod, "", "x"), False)
    assert support._AreAllSubscriptsTypeVars("[T, C]", ["T"], {"T", "C"}, ctx) is False
    assert support._AreAllSubscriptsTypeVars("[ C , T ]", None, {"T", "C"}, ctx) is True
    # Anything else is resolved, and an unresolved item is no type variable.
    assert support._AreAllSubscriptsTypeVars("[C, U]", [], {"C"}, ctx) is False


def test_class_details_of_instances(env, support, mod, ctx):
    env.add(mod, "", Box=cls_info("Box"), Other=cls_info("Other"))
    env.add(mod, "Box|0|", b":cBox|0|()")
    env.add(mod, "Other|0|", b":cOther|0|()")
    box = sd.CreateSingleResolvedForInstance(mod, "Box|0|")
    other = sd.CreateSingleResolvedForInstance(mod, "Other|0|")
    d = support.GetClassDetailsForInstance([box], ctx)
    assert d is support.GetClassDetailsByName(mod, "Box|0|", ctx)
    both = support.GetClassDetailsSetForInstances({box, other, cls_single(mod, "Box|0|")}, ctx)
    assert {x.fDefinedScopeName for x in both} == {"Box|0|", "Other|0|"}


def test_a_class_and_its_stub_record_give_one_object(env, support, mod, ctx):
    env.add(mod, "", Box=cls_info("Box"))
    src, stub = cls_single(mod, "Box|0|"), cls_single(env.loc("proj/mod.pyi"), "Box|0|")
    [d] = support.GetClassDetailsSet({src, stub}, ctx)
    assert d.fPrimarySingle == src
