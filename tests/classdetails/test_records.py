"""The class details record and object: construction and its failing steps,
the setters and the flags they derive, the printed form, read-only fields,
identity, pickling and collection."""
import gc
import pickle

import pytest

import duvadera.inferencecore as ic
from conftest import cls_single

pytestmark = pytest.mark.native

LISTS = ("fRawTree", "fResolvedBaseList", "fOrderedTypeVars", "fPyiOrderedTypeVars",
         "fImmediateBaseList", "fAllBaseDetailsList")
REFS = ("fDefinedScopeName", "fNoSubscriptsDefinedScopeName", "fSubscripts", "fPrimarySingle",
        "fAllSingles") + LISTS
FLAGS = ("fIsGenericClass", "fIsGenericSubClass", "fFinalized", "fAllBasesResolved")


def test_plain_record_is_empty_and_abstract():
    d = ic.CClassDetails()
    assert [getattr(d, f) for f in REFS] == [None] * len(REFS)
    assert [getattr(d, f) for f in FLAGS] == [False] * 4
    with pytest.raises(NotImplementedError):
        d.SpecializeSingle(None)
    assert ic.CClassDetails.__basicsize__ == 128


@pytest.mark.parametrize("scope_name, plain, subscripts", [
    ("Box|0|[int]", "Box|0|", "[int]"),
    ("Box|0|", "Box|0|", None),
    ("Outer|0|.Box|1|[Dict[str, int], T]", "Outer|0|.Box|1|", "[Dict[str, int], T]"),
])
def test_names_split_from_the_primary(env, details, scope_name, plain, subscripts):
    d = details(env.loc("proj/mod.py"), scope_name)
    assert (d.fDefinedScopeName, d.fNoSubscriptsDefinedScopeName, d.fSubscripts) == (
        scope_name, plain, subscripts)


def test_three_argument_construction(env, support, details):
    d = details(env.loc("proj/mod.py"), "Box|0|")
    lists = [getattr(d, f) for f in LISTS]
    assert lists == [[]] * 6 and len({id(x) for x in lists}) == 6
    assert (d.fIsGenericClass, d.fIsGenericSubClass, d.fFinalized, d.fAllBasesResolved) == (
        False, False, False, True)
    assert d._fTypeVarSubstitutionDict is None and d._fPyiTypeVarSubstitutionDict is None
    assert d._fTypingSupportImpl is support and d._fLocCache is env.mgr.fLocCache
    assert d.fAllSingles == {d.fPrimarySingle}
    assert repr(d) == "CClassDetailsImpl(%r)" % (d.fPrimarySingle,)
    assert repr(ic.CClassDetailsImpl.__new__(ic.CClassDetailsImpl)) == "CClassDetailsImpl(None)"


def test_list_arguments_are_kept_and_keywords_accepted(env, support):
    single = cls_single(env.loc("proj/mod.py"), "Box|0|")
    tv = ["T"]
    d = ic.CClassDetailsImpl(single, [single], support, ordered_type_vars=tv, is_generic=1,
                             is_generic_subclasss=[1])
    assert d.fOrderedTypeVars is tv and d.fPyiOrderedTypeVars == []
    tv.append("S")
    assert d.fOrderedTypeVars == ["T", "S"]
    assert d.fIsGenericClass is True and d.fIsGenericSubClass is True
    d._SetOrderedTypeVars(tv, ("K",))
    assert d.fOrderedTypeVars == tv and d.fOrderedTypeVars is not tv
    assert d.fPyiOrderedTypeVars == ["K"]


def test_constructor_failures_leave_the_earlier_steps(env, support):
    loc = env.loc("proj/mod.py")
    single = cls_single(loc, "Box|0|")
    with pytest.raises(TypeError):
        ic.CClassDetailsImpl(single, [single])
    with pytest.raises(TypeError):
        ic.CClassDetailsImpl(single, [single], support, is_generic_subclass=True)
    d = ic.CClassDetailsImpl.__new__(ic.CClassDetailsImpl)
    with pytest.raises(AttributeError):
        d.__init__(None, [], support)
    assert d.fAllSingles == set() and d.fDefinedScopeName is None
    with pytest.raises(TypeError):
        d.__init__(single, 5, support)
    assert d.fPrimarySingle is single and d.fAllSingles == set()
    with pytest.raises(TypeError, match="Argument 'primary_single' has incorrect type"):
        ic.CClassDetailsImpl("Box", [], support)
    with pytest.raises(TypeError, match="Argument 'resolved_base_list' has incorrect type"):
        d.__init__(single, [], support, None, ())
    assert d.fRawTree == [] and d.fResolvedBaseList is None
    with pytest.raises(TypeError, match="Argument 'typing_support' has incorrect type"):
        ic.CClassDetailsImpl(single, [], env.core)
    with pytest.raises(AttributeError, match="_fLocCache"):
        d.__init__(single, [], None)
    assert d.fAllBasesResolved is True and d._fTypingSupportImpl is None


def base(details, loc, name, resolved=True, generic_sub=False):
    b = details(loc, name)
    b._SetIsGenericClass(False, generic_sub)
    if not resolved:
        b._SetImmediateBaseClassList([("X", None)])
    return b


def test_immediate_base_list_derives_the_flags(env, details):
    loc = env.loc("proj/mod.py")
    d = details(loc, "C|0|")
    d._SetImmediateBaseClassList([])
    assert (d.fAllBasesResolved, d.fIsGenericSubClass) == (True, False)
    generic = base(details, loc, "G|0|", generic_sub=True)
    given = [("G", generic)]
    d._SetImmediateBaseClassList(given)
    assert d.fImmediateBaseList is given
    assert (d.fAllBasesResolved, d.fIsGenericSubClass) == (True, True)
    d._SetImmediateBaseClassList([["X", None]])
    assert (d.fAllBasesResolved, d.fIsGenericSubClass) == (False, True)
    # Nothing raises a flag back or lowers the generic one.
    d._SetImmediateBaseClassList([("B", base(details, loc, "B|0|"))])
    assert (d.fAllBasesResolved, d.fIsGenericSubClass) == (False, True)
    d._SetIsGenericClass(0, 0)
    assert d.fIsGenericSubClass is False
    e = details(loc, "E|0|")
    e._SetImmediateBaseClassList([("U", base(details, loc, "U|0|", resolved=False))])
    assert e.fAllBasesResolved is False


@pytest.mark.parametrize("items, error", [
    ([("A", None, 1)], ValueError), ([("A",)], ValueError), ([5], TypeError),
    ([("A", "not details")], TypeError), (None, TypeError), ((), TypeError),
])
def test_immediate_base_list_errors_keep_the_list(env, details, items, error):
    d = details(env.loc("proj/mod.py"), "C|0|")
    with pytest.raises(error):
        d._SetImmediateBaseClassList(items)
    if isinstance(items, list) or items is None:
        assert d.fImmediateBaseList is items


def test_flags_before_a_failing_item_stay(env, details):
    d = details(env.loc("proj/mod.py"), "C|0|")
    with pytest.raises(ValueError):
        d._SetImmediateBaseClassList([("A", None), ("B",)])
    assert d.fAllBasesResolved is False


def test_other_setters(env, details):
    d = details(env.loc("proj/mod.py"), "C|0|")
    flat = [d]
    d._SetAllBaseDetailsList(flat)
    assert d.fAllBaseDetailsList is flat
    d._SetAllBaseDetailsList(None)
    assert d.fAllBaseDetailsList is None
    with pytest.raises(TypeError):
        d._SetAllBaseDetailsList(())
    with pytest.raises(TypeError):
        d._SetOrderedTypeVars(["T"], 5)
    assert d.fOrderedTypeVars == ["T"]
    d._Finalize()
    d._Finalize()
    assert d.fFinalized is True


def test_fields_are_read_only_and_identity_is_equality(env, details):
    loc = env.loc("proj/mod.py")
    a, b = details(loc, "C|0|"), details(loc, "C|0|")
    assert a != b and a == a and hash(a) != hash(b)
    for field in REFS + FLAGS + ("_fTypingSupportImpl", "_fLocCache"):
        with pytest.raises(AttributeError):
            setattr(a, field, None)
    assert a.fDefinedScopeName == "C|0|"


def test_pickling_keeps_the_fields_and_cycles():
    a = ic.CClassDetailsImpl.__new__(ic.CClassDetailsImpl)
    b = ic.CClassDetailsImpl.__new__(ic.CClassDetailsImpl)
    a._SetOrderedTypeVars(["T"], ["S"])
    a._SetImmediateBaseClassList([("B", b)])
    b._SetAllBaseDetailsList([a])
    a._Finalize()
    c = pickle.loads(pickle.dumps(a))
    assert type(c) is ic.CClassDetailsImpl
    assert (c.fOrderedTypeVars, c.fPyiOrderedTypeVars, c.fFinalized) == (["T"], ["S"], True)
    [(name, b2)] = c.fImmediateBaseList
    assert name == "B" and b2.fAllBaseDetailsList[0] is c
    reconstructor, (cls, checksum, _), state = a.__reduce__()
    with pytest.raises(pickle.PickleError, match="Incompatible checksums"):
        reconstructor(cls, checksum ^ 1, None)
    plain = pickle.loads(pickle.dumps(ic.CClassDetails()))
    assert type(plain) is ic.CClassDetails and plain.fAllBasesResolved is False


def live_details():
    gc.collect()
    return sum(type(o) is ic.CClassDetailsImpl for o in gc.get_objects())


def test_cycles_are_collected(env, details):
    loc = env.loc("proj/mod.py")
    before = live_details()
    a, b = details(loc, "A|0|"), details(loc, "B|0|")
    a._SetImmediateBaseClassList([("B", b)])
    b._SetImmediateBaseClassList([("A", a)])
    a._SetAllBaseDetailsList([b])
    b._SetAllBaseDetailsList([a])
    assert live_details() == before + 2
    del a, b
    assert live_details() == before
