"""CSingleResolvedIter: singles of info bytes and of name-lookup results,
special forms, specialisation by generic classes, the inner iterator handed
back as soon as it ends."""
import pytest

import duvadera.resultiterators as ri
import duvadera.scoperecord as sr
import duvadera.symboldata as sd
import inferfamily_probe as probe
from tarvbase import location

# Every case runs the native iterators; the sanitizer rerun takes them all.
pytestmark = pytest.mark.native

L = location.CreateFromUrl("file:/L.py")


def singles(it):
    return [(s.ibytes, s.loc, s.scope_name) for s in it]


def lookup(name, loc, scope, ibytes, key_loc=None, key_scope=None):
    fsn = None if name is None else sd.CFullyScopedName(loc, scope, name)
    k = sr.CScopeRecordKey(key_loc or loc, key_scope if key_scope is not None else scope, ":p",
                           None, None)
    return (fsn, k, ibytes)


def test_info_bytes_start(env):
    it = ri.SingleResolvedIter(b"a;:sX b;:cC", L, "S", env.core, env.ctx)
    assert it._fSpecializedClsDetails is None
    assert singles(it) == [(b"a", L, "S"), (b"b", L, "X"), (b":cC", L, "S")]
    calls = [c for c in env.core.calls if c[0] == "_SingleResolvedInfo"]
    assert [c[4:] for c in calls] == [(None, False)] * 3       # condition None, no popping
    assert it._fInfoBytesIter is None and it._fEngine is env.core


def test_none_and_empty_info_bytes(env):
    looked = []
    env.typing.class_details_by_name = lambda loc, name, ctx: looked.append(name)
    assert list(ri.SingleResolvedIter(None, L, "C[int]", env.core, env.ctx)) == []
    assert looked == []
    it = ri.SingleResolvedIter(b"", L, "C[int]", env.core, env.ctx)
    assert looked == ["C[int]"] and isinstance(it._fInfoBytesIter, ri.CInfoBytesIter)
    assert it.GetNext() is probe.variables()["kExhaustedIterValue"]
    assert it._fInfoBytesIter is None


def test_specialisation(env):
    kept = sd.CSingleResolvedInfo(b":cK", L, "S", None)
    replaced_hint = sd.CSingleResolvedInfo(b":yT", L, "S", None)
    replaced_class = sd.CSingleResolvedInfo(b":cR", L, "S", None)
    by_bytes = {b"k": None, b"h": replaced_hint, b"r": replaced_class, b"y": "same"}
    details = env.details_for(L, "C[int]", specialize=lambda s: by_bytes[s.ibytes] or s
                              if by_bytes[s.ibytes] != "same" else s)
    env.details[(L, "C[int]")] = details
    it = ri.SingleResolvedIter(b"k;h;r;y", L, "C[int].f", env.core, env.ctx)
    assert it._fSpecializedClsDetails is details
    got = list(it)
    assert [s.ibytes for s in got] == [b"k", b":yT!popped", b":cR", b"y"]
    del kept
    # No subscripts, or any of the four None: no details at all.
    for args in ((L, "C.f", env.core, env.ctx), (None, "C[int]", env.core, env.ctx),
                 (L, "C[int]", env.core, None)):
        assert ri.SingleResolvedIter(b"k", *args)._fSpecializedClsDetails is None


def test_lookup_results(env):
    other = env.loc("proj/other.py")
    results = [lookup("x", L, "A", b"a;b", key_loc=other, key_scope="K"),
               lookup("Optional", L, "", b"never read"),
               lookup(None, L, "", b""),
               lookup("y", L, "B[int]", b"a")]
    details = env.details_for(L, "B[int]", specialize=lambda s: s)
    env.details[(L, "B[int]")] = details
    it = ri.SingleResolvedIterForLookupResults(results, env.core, env.ctx)
    got = list(it)
    assert [(s.ibytes, s.loc, s.scope_name) for s in got] == [
        (b"a", other, "K"), (b"b", other, "K"), (b":cOptional", env.typing_loc, ""),
        (b"a", L, "B[int]")]
    assert it._fSpecializedClsDetails is details    # from the defined name's place
    assert len(results) == 4                        # the caller's list is copied


def test_special_form_names_and_filters(env):
    results = [lookup(".Union", L, "", b"x"), lookup("Optional", L, "", b"x"),
               lookup("z", L, "", b"a;:cZ")]
    classes = sd.CKindFilter(sd.kClassPrefix)
    got = list(ri.SingleResolvedIterForLookupResults(results, env.core, env.ctx, classes))
    assert [s.ibytes for s in got] == [b":cUnion", b":cOptional", b":cZ"]
    functions = sd.CKindFilter(sd.kFunctionPrefix)
    assert list(ri.SingleResolvedIterForLookupResults(results, env.core, env.ctx,
                                                      functions)) == []


@pytest.mark.parametrize("result, error, text", [
    ([1, 2, 3], TypeError, "Expected tuple, got list"),
    ((None, None), ValueError, "need more than 2 values to unpack"),
    ((None,), ValueError, "need more than 1 value to unpack"),
    ((None, None, b"", 4), ValueError, "too many values to unpack (expected 3)"),
    (("n", None, b""), TypeError, "Cannot convert str to duvadera.symboldata.CFullyScopedName"),
    ((None, object(), b"a"), AttributeError, "'object' object has no attribute 'for_loc'"),
])
def test_bad_lookup_results(env, result, error, text):
    it = ri.SingleResolvedIterForLookupResults([result, lookup("x", L, "", b"a")], env.core,
                                               env.ctx)
    with pytest.raises(error) as info:
        it.GetNext()
    assert str(info.value) == text
    assert len(it._fRemainingLookupResults) == 1     # the bad one is gone


def test_none_name_with_an_entry(env):
    it = ri.SingleResolvedIterForLookupResults([lookup(None, L, "", b"a")], env.core, env.ctx)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'loc'"):
        it.GetNext()
    assert isinstance(it._fInfoBytesIter, ri.CInfoBytesIter)


def test_engine_without_typing_support(env):
    core = type(env.core)()
    with pytest.raises(AttributeError, match="no attribute 'IsSpecialForm'"):
        list(ri.SingleResolvedIterForLookupResults([lookup("x", L, "", b"a")], core, None))
    with pytest.raises(AttributeError, match="no attribute 'GetClassDetailsByName'"):
        ri.SingleResolvedIter(b"a", L, "C[int]", core, env.ctx)
    with pytest.raises(AttributeError, match="no attribute '_fTypingGenericSupport'"):
        list(ri.SingleResolvedIterForLookupResults([lookup("x", L, "", b"a")], None, None))


def test_python_forms(env):
    it = ri.ClearedSingleResolvedIter()
    with pytest.raises(TypeError, match=r"_Init\(\) takes exactly 6 positional arguments"):
        it._Init(b"", None, None, None, None)
    with pytest.raises(TypeError, match="Argument 'engine' has incorrect type"):
        it._InitSpecializedClsInfo(L, "C[int]", 5, None)
    with pytest.raises(TypeError, match="Cannot convert int to"):
        it._InitSpecializedClsInfo(L, "C[int]", env.core, 5)
    with pytest.raises(TypeError, match="Cannot convert int to"):
        it._Init(b"", None, None, None, 3, None)
    assert it._fEngine is None and it._fCtx is None    # stored before the failing check
    with pytest.raises(TypeError, match="is not iterable"):
        it._InitWithNameLookupResults(5, env.core, None, None)
    assert it._fEngine is env.core
    assert it._PopNextLookupResultAndGetNext() is probe.variables()["kExhaustedIterValue"]


def test_done_hands_the_inner_iterator_back(env):
    it = ri.SingleResolvedIter(b"a;b", L, "S", env.core, env.ctx)
    next(it)
    inner = it._fInfoBytesIter
    it.Done()
    assert inner._fCompoundInfoBytes is None and it._fEngine is None
    assert ri.InfoBytesIter(b"", None, None, None, None) is inner
    assert ri.ClearedSingleResolvedIter() is it


def test_overrides_returning_wrong_types(env):
    env.core._SingleResolvedInfo = lambda *args: "single"
    with pytest.raises(TypeError, match="Cannot convert str to duvadera.symboldata"):
        list(ri.SingleResolvedIter(b"a", L, "S", env.core, env.ctx))
    del env.core._SingleResolvedInfo
    env.details[(L, "C[int]")] = env.details_for(L, "C[int]", specialize=lambda s: 5)
    with pytest.raises(TypeError, match="Cannot convert int to duvadera.symboldata"):
        list(ri.SingleResolvedIter(b"a", L, "C[int]", env.core, env.ctx))
    env.details[(L, "C[int]")] = "details"
    with pytest.raises(TypeError, match="Cannot convert str to duvadera.inferencecore"):
        ri.SingleResolvedIter(b"a", L, "C[int]", env.core, env.ctx)
