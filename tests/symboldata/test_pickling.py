"""Pickled forms of the seven record classes: states, layout checksums, restoring, hostile states."""
import copy
import hashlib
import pickle

import pytest

import duvadera.symboldata as sd
from tarvbase.location import CResourceLocation

L = CResourceLocation("file:/p/m.py")

CACHE_NAMES = (
    "_CDisposable__fAlwaysDestroyOnMainThread _CDisposable__fDestroyed _CDisposable__fSignalCatchers "
    "_fAllBuiltinLocs _fAllTypesLocs _fAllTypingLocs _fBuiltinLoc _fBuiltinTypeInstanceSingleResolvedCache "
    "_fImplicitPackageInfoCache _fImportNameForLoc _fImportNamesInPackageCache _fIsPyiLocationCache "
    "_fIsSitePackagesModuleCache _fIsStdlibModuleCache _fPrimaryLocForImportName _fPrimaryLocationCache "
    "_fPyiTypingLocs _fPythonVersionTriple _fSecondaryLocationsCache _fTypesLoc _fTypingLoc "
    "fAllStringSingleResolveds fAnalysisFactory fAnyStrSingleResolved fBaseStringSingleResolved "
    "fBytesSingleResolved fNoneSingleResolved fStrSingleResolved fUnicodeSingleResolved").split()

# class -> (field names in pickled order, the written checksum)
LAYOUTS = {
    sd.CSingleResolvedInfo: ("conditional ibytes kind loc scope_name".split(), 0x35a3ec7),
    sd.CFullyScopedName: ("loc name scope_name".split(), 0xf6bf7c7),
    sd.CLocationCache: (CACHE_NAMES, 0x6d8badf),
    sd.CDefInfo: ("arg_info_list decorators prefix return_hint scope_name signature".split(), 0x13c45c6),
    sd.CArgTextInfo: ("kw_only name pos_index pos_only prefix type_hint value".split(), 0x82d40f3),
    sd.CInfoBytesBuilder: ([], 0xe3b0c44),
    sd.CKindFilter: ("_fValidSecondCharArray fIncludesPlainEquiv fValidKinds".split(), 0xba82ddd),
}


def checksums(names):
    text = " ".join(names).encode()
    return [int(getattr(hashlib, algo)(text).hexdigest()[:7], 16) for algo in ("sha256", "sha1", "md5")]


def unpickler(cls):
    return getattr(sd, "_unpickle_" + cls.__name__)


def empty(cls):
    return cls.__new__(cls)


def test_layouts_are_sorted_and_checksums_follow_the_rule():
    assert len(CACHE_NAMES) == 29
    for cls, (names, written) in LAYOUTS.items():
        assert names == sorted(names), cls
        assert checksums(names)[0] == written, cls


@pytest.mark.parametrize("cls", LAYOUTS, ids=lambda c: c.__name__)
def test_every_accepted_checksum_restores_and_others_fail(cls):
    names, written = LAYOUTS[cls]
    accepted = checksums(names)
    state = empty(cls).__reduce__()[1][2]
    state = state if state is not None else empty(cls).__reduce__()[2]
    for ck in accepted:
        assert type(unpickler(cls)(cls, ck, None)) is cls
        assert type(unpickler(cls)(cls, ck, state)) is cls
    message = "Incompatible checksums (0x%x vs (%s) = (%s))" % (
        written + 1, ", ".join("0x%x" % c for c in accepted), ", ".join(names))
    with pytest.raises(pickle.PickleError) as info:
        unpickler(cls)(cls, written + 1, None)
    assert str(info.value) == message


def kind_table(*kinds):
    return [i in kinds for i in range(256)]


# object -> (state carried in the arguments or None, state restored by __setstate__ or None)
@pytest.mark.parametrize("make, in_args, restored", [
    (lambda: empty(sd.CSingleResolvedInfo), (None, None, 0, None, None), None),
    (lambda: sd.SingleResolvedInfo(b":cA", L, "S", b"c"), None, (b"c", b":cA", 99, L, "S")),
    (lambda: sd.SingleResolvedInfo(b"x = 1", L, None, None), None, (None, b"x = 1", 33, L, None)),
    (lambda: empty(sd.CFullyScopedName), (None, None, None), None),
    (lambda: sd.FullyScopedName(L, "S", "n"), None, (L, "n", "S")),
    (lambda: sd.FullyScopedName(None, "", "n"), None, (None, "n", "")),
    (lambda: sd.CDefInfo(b":d", "f|1|", "()", ("d",)), None, (None, ("d",), b":d", None, "f|1|", "()")),
    (lambda: sd.CArgTextInfo("a", 0, "*", "int", "3", True, False), None,
     (False, "a", 0, True, "*", "int", "3")),
    (lambda: sd.CInfoBytesBuilder(), (), None),
    (lambda: empty(sd.CKindFilter), (kind_table(), False, None), None),
    (lambda: sd.CKindFilter(b":c", sd.kPlainEquivSpec), None,
     (kind_table(ord("c"), sd.kPlainEquivSpec[1]), True, (b":c", sd.kPlainEquivSpec))),
])
def test_reduced_forms(make, in_args, restored):
    obj = make()
    reduced = obj.__reduce__()
    cls = type(obj)
    assert reduced[0] is unpickler(cls) and reduced[1][:2] == (cls, LAYOUTS[cls][1])
    assert reduced[1][2] == in_args
    assert (reduced[2] if len(reduced) > 2 else None) == restored
    for protocol in (0, pickle.HIGHEST_PROTOCOL):
        again = pickle.loads(pickle.dumps(obj, protocol))
        assert type(again) is cls and again.__reduce__() == reduced
    assert copy.copy(obj).__reduce__() == reduced


def test_records_compare_equal_after_a_round_trip():
    for obj in (sd.SingleResolvedInfo(b":cA", L, "S", b"c"), sd.FullyScopedName(L, "S", "n")):
        again = pickle.loads(pickle.dumps(obj))
        assert again == obj and hash(again) == hash(obj) and again is not obj


def test_a_def_info_round_trip_keeps_its_parameter_records():
    info = sd.UnpackDefInfoStr(b":df|1|(a, *b: int=2) -> int", "S")
    again = copy.deepcopy(info)
    assert [a.__reduce__()[2] for a in again.arg_info_list] == [a.__reduce__()[2] for a in info.arg_info_list]
    assert again.__reduce__()[2][1:] == info.__reduce__()[2][1:]


def test_a_kind_filter_round_trip_keeps_its_table():
    f = pickle.loads(pickle.dumps(sd.CKindFilter(b":c", b":\xe9")))
    assert [f.KindMatches(k) for k in (ord("c"), -0x17, ord("d"))] == [True, True, False]


def test_a_resolved_record_keeps_the_pickled_kind():
    r = empty(sd.CSingleResolvedInfo)
    r.__setstate__((None, b":cA", ord("d"), L, "S"))
    assert r.kind == ord("d") and r.ibytes == b":cA"


# ---------------------------------------------------------------------------
# Hostile states: exceptions, never a crash; fields assigned before the
# failure stay assigned.

FILTER_STATE = (kind_table(), False, None)


@pytest.mark.parametrize("cls, state, error, message", [
    (sd.CSingleResolvedInfo, None, TypeError, "'NoneType' object is not subscriptable"),
    (sd.CSingleResolvedInfo, [], TypeError, "Expected tuple, got list"),
    (sd.CSingleResolvedInfo, (), IndexError, "tuple index out of range"),
    (sd.CSingleResolvedInfo, (None, b":c"), IndexError, "tuple index out of range"),
    (sd.CSingleResolvedInfo, (1, None, 0, None, None), TypeError, "Expected bytes, got int"),
    (sd.CSingleResolvedInfo, (None, "x", 0, None, None), TypeError, "Expected bytes, got str"),
    (sd.CSingleResolvedInfo, (None, None, 300, None, None), OverflowError, "char"),
    (sd.CSingleResolvedInfo, (None, None, None, None, None), TypeError, "integer"),
    (sd.CSingleResolvedInfo, (None, None, 0, None, b"S"), TypeError, "Expected unicode, got bytes"),
    (sd.CFullyScopedName, "x", TypeError, "Expected tuple, got str"),
    (sd.CFullyScopedName, (L,), IndexError, "tuple index out of range"),
    (sd.CFullyScopedName, (L, 3, ""), TypeError, "Expected unicode, got int"),
    (sd.CFullyScopedName, (L, "n", b"S"), TypeError, "Expected unicode, got bytes"),
    (sd.CDefInfo, None, TypeError, "Expected tuple, got NoneType"),
    (sd.CDefInfo, (None,) * 5, IndexError, "tuple index out of range"),
    (sd.CArgTextInfo, (None,) * 6, IndexError, "tuple index out of range"),
    (sd.CInfoBytesBuilder, [], TypeError, "Expected tuple, got list"),
    (sd.CKindFilter, (), IndexError, "tuple index out of range"),
    (sd.CKindFilter, (None, False, None), TypeError, "not iterable"),
    (sd.CKindFilter, ([True] * 255, False, None), IndexError,
     "not enough values found during array assignment, expected 256, got 255"),
    (sd.CKindFilter, ([True] * 257, False, None), IndexError,
     "too many values found during array assignment, expected 256"),
    (sd.CKindFilter, (kind_table(), False, [b":c"]), TypeError, "Expected tuple, got list"),
    (sd.CLocationCache, [], TypeError, "Expected tuple, got list"),
    (sd.CLocationCache, (None,) * 28, ValueError, "has 28 fields, expected 29"),
    (sd.CLocationCache, (False, False, []) + (None,) * 26, TypeError, "Expected dict, got list"),
    (sd.CLocationCache, (False, False, None, [L]) + (None,) * 25, TypeError, "Expected set, got list"),
    (sd.CLocationCache, (None,) * 17 + ([3, 11],) + (None,) * 11, TypeError, "Expected tuple, got list"),
    (sd.CLocationCache, (None,) * 25 + (3,) + (None,) * 3, TypeError, "Cannot convert int to"),
])
def test_hostile_states(cls, state, error, message):
    obj = empty(cls)
    with pytest.raises(error, match=message):
        obj.__setstate__(state)
    if state is not None:  # None is the unpickler's "no state"
        with pytest.raises(error, match=message):
            unpickler(cls)(cls, LAYOUTS[cls][1], state)
    repr(obj)


def test_fields_assigned_before_a_failure_stay():
    name = empty(sd.CFullyScopedName)
    with pytest.raises(TypeError):
        name.__setstate__((L, "n", 3))
    assert (name.loc, name.name, name.scope_name) == (L, "n", None)


def test_the_filter_table_takes_truth_values():
    f = empty(sd.CKindFilter)
    f.__setstate__(([0] * 99 + ["yes"] + [None] * 156, 1, None))
    assert (f.KindMatches(99), f.KindMatches(100), f.fIncludesPlainEquiv, f.fValidKinds) == (True, False, True, None)


# ---------------------------------------------------------------------------
# The location cache

def test_a_used_cache_pickles_all_its_fields(env):
    os_loc = env.loc("std/os/__init__.py")
    env.cache.IsStdlibModule(os_loc)
    env.cache.GetBuiltinLoc()
    fn, (cls, ck, none), state = env.cache.__reduce__()
    assert (fn, cls, ck, none, len(state)) == (sd._unpickle_CLocationCache, sd.CLocationCache, 0x6d8badf, None, 29)
    by_name = dict(zip(CACHE_NAMES, state))
    assert by_name["_CDisposable__fDestroyed"] is False
    assert by_name["_CDisposable__fAlwaysDestroyOnMainThread"] is True
    assert by_name["_fIsStdlibModuleCache"] == {os_loc: True}
    assert by_name["fAnalysisFactory"] is env.factory
    assert by_name["_fBuiltinLoc"] == env.loc("std/builtins.pyi")


def test_a_restored_cache_answers_from_its_restored_fields():
    loc = CResourceLocation("file:/std/os.py")
    record = sd.SingleResolvedInfo(b":tstr|0|:", loc, "", None)
    values = dict.fromkeys(CACHE_NAMES)
    values.update({"_CDisposable__fDestroyed": 0, "_CDisposable__fAlwaysDestroyOnMainThread": 1,
                   "_fIsStdlibModuleCache": {loc: True}, "_fBuiltinLoc": loc, "fStrSingleResolved": record,
                   "_fPythonVersionTriple": (3, 9, 1)})
    state = tuple(values[n] for n in CACHE_NAMES)
    cache = sd._unpickle_CLocationCache(sd.CLocationCache, 0x667e1b5, None)
    cache.__setstate__(state)
    assert cache.IsStdlibModule(loc) is True  # no factory was asked
    assert cache.GetBuiltinLoc() is loc and cache.fStrSingleResolved is record
    assert cache.GetPythonMajorVersion() == 3
    assert cache.__reduce__()[2][:2] == (True, False)


def test_an_empty_cache_carries_its_state_in_the_arguments():
    fn, (cls, ck, state) = empty(sd.CLocationCache).__reduce__()
    assert len(state) == 29 and state[:2] == (False, False)


# ---------------------------------------------------------------------------
# Python subclasses: the instance dictionary travels with the state, except
# for the resolved-symbol record, whose state is its five fields only.

class SubName(sd.CFullyScopedName):
    pass


class SubDef(sd.CDefInfo):
    pass


class SubArg(sd.CArgTextInfo):
    pass


class SubBuilder(sd.CInfoBytesBuilder):
    pass


class SubFilter(sd.CKindFilter):
    pass


class SubRecord(sd.CSingleResolvedInfo):
    pass


class SubCache(sd.CLocationCache):
    pass


@pytest.mark.parametrize("cls, args", [
    (SubName, (L, "S", "n")), (SubDef, (b":d", "f", "()", ())), (SubArg, ("a", 0)), (SubBuilder, ()),
    (SubFilter, (b":c",)),
])
def test_subclass_dictionaries_travel(cls, args):
    obj = cls(*args)
    obj.extra = [1]
    fn, (got_cls, _, none), state = obj.__reduce__()
    assert (got_cls, none, state[-1]) == (cls, None, {"extra": [1]})
    again = pickle.loads(pickle.dumps(obj))
    assert type(again) is cls and again.extra == [1]


def test_the_dictionary_of_a_record_subclass_stays_behind():
    obj = SubRecord(b":cA", L, "S", None)
    obj.extra = 1
    again = pickle.loads(pickle.dumps(obj))
    assert type(again) is SubRecord and again == obj and not hasattr(again, "extra")
    again.__setstate__((None, b":cB", 99, L, "S", {"extra": 2}))  # a sixth item is ignored
    assert again.ibytes == b":cB" and not hasattr(again, "extra")


def test_a_cache_subclass_carries_its_dictionary(env):
    cache = SubCache(env.mgr)
    cache.note = "kept"
    state = cache.__reduce__()[2]
    assert len(state) == 30 and state[29] == {"note": "kept"}
    other = empty(SubCache)
    other.__setstate__(state[:3] + (None,) * 26 + ({"note": "new"},))
    assert other.note == "new"
    cache.destroy()
