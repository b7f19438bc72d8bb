"""CInferenceCoreImpl: construction step by step (and where it stops on a
bad manager or engine), its fields and switches, new contexts from the pool,
clean-up, cache clearing, the class-details query and collection."""
import time

import pytest

import duvadera._quickops as qo
import duvadera.inferencecore as ic
import duvadera.inferencestate as st
import duvadera.literaleval as le
import duvadera.specialforms as sf
import inferfamily_probe as probe
import singleton
from conftest import POOL, instances, make_core, make_manager
from duvadera.inferencer import CPythonEngine

pytestmark = pytest.mark.native

OWNED = ["_fResolvedCache", "_fInstanceScopeListCache", "_fTypingSupportImpl", "_fCallableSupport",
         "_fLiteralSupport", "_fSpecialCasedTypesSupport", "fValueFinder"]


def test_construction_wires_every_support(mgr):
    logger = qo.CLogger("inference")
    engine = CPythonEngine(logger)
    core = engine.CreateCoreImpl(mgr)
    assert engine._fCoreImpl is core and engine.NativeCore() is core
    assert (core._fAnalysisFactory, core._fInfoCache, core._fLocCache, core._fPyEngine,
            core.fLog) == (mgr.fAnalysisFactory, None, mgr.fLocCache, engine, logger)
    typing = core._fTypingSupportImpl
    assert type(typing) is ic._CTypingGenericSupportImpl and core._fTypingGenericSupport is typing
    assert (core._fIsDefinedSupport._fEngine, core._fIsDefinedSupport._fLocCache) == (
        core, mgr.fLocCache)
    assert (typing._fEngine, typing._fLocCache, typing._fAnalysisFactory) == (
        core, mgr.fLocCache, mgr.fAnalysisFactory)
    callable_support = core._fCallableSupport
    assert (callable_support._fEngine, callable_support._fTypingSupportImpl,
            callable_support._fLocCache) == (core, typing, mgr.fLocCache)
    assert (core._fLiteralSupport._fEngine, core._fLiteralSupport._fLocCache) == (
        core, mgr.fLocCache)
    special = core._fSpecialCasedTypesSupport
    assert (special._fEngine, special._fTypingSupport) == (core, typing)
    assert type(core.fValueFinder) is le.CValueFinderImpl and core.fValueFinder._fEngine is core
    evaluator = core._fSimpleConditionEvaluator
    assert type(evaluator) is ic.CSimpleConditionEvaluator and evaluator._fEngine is core
    assert type(core._fResolvedCache) is type(core._fInstanceScopeListCache) is \
        st.CContextAwareCache
    assert core._fResolvedCache is not core._fInstanceScopeListCache
    assert core._fPrimaryLocForImportName == {} and core._fDbgTermsResolved == set()
    assert (core._fBuiltinLocs, core._fPrimaryBuiltinLoc) == (None, None)
    assert (core._fDbgLogCacheMisses, core._fDbgSaveAllTermsResolved) == (False, False)
    assert (core._fResolveCount, core._fIncompleteResolveCount, core._fResolveImplCount) == (0, 0, 0)
    core.destroy()


def test_fields_before_init():
    core = ic.CInferenceCoreImpl.__new__(ic.CInferenceCoreImpl)
    assert all(getattr(core, name) is None for name in OWNED + [
        "_fLocCache", "_fSimpleConditionEvaluator", "_fTypingGenericSupport", "fLog",
        "_fAnalysisFactory", "_fPyEngine", "_fIsDefinedSupport", "_fPrimaryLocForImportName",
        "_fDbgTermsResolved"])
    assert (core._fDbgLogCacheMisses, core._fResolveCount) == (False, 0)


class Missing:
    """A manager or engine without the attribute a step reads."""


# (what to spoil, the error, the fields set by then, the first field left None)
STOPS = [
    ("factory", AttributeError, [], "_fAnalysisFactory"),
    ("info_cache", TypeError, ["_fAnalysisFactory"], "_fInfoCache"),
    ("loc_cache", TypeError, ["_fAnalysisFactory"], "_fLocCache"),
    ("connect", AttributeError, ["_fLocCache", "_fPyEngine", "_fIsDefinedSupport"],
     "_fTypingSupportImpl"),
    ("log", AttributeError, ["_fInstanceScopeListCache", "_fDbgTermsResolved",
                             "_fSimpleConditionEvaluator"], "fLog"),
    ("log_type", TypeError, ["_fSimpleConditionEvaluator"], "fLog"),
]


@pytest.mark.parametrize("spoil, error, set_fields, first_unset", STOPS,
                         ids=[s[0] for s in STOPS])
def test_a_failing_step_leaves_later_fields_unset(spoil, error, set_fields, first_unset):
    mgr = make_manager()
    engine = CPythonEngine()
    if spoil == "factory":
        del mgr.fAnalysisFactory
    elif spoil == "info_cache":
        mgr.fInfoCache = {}
    elif spoil == "loc_cache":
        mgr.fLocCache = "cache"
    elif spoil == "connect":
        mgr.fAnalysisFactory = Missing()
    elif spoil == "log":
        del engine.fLog
    else:
        engine.fLog = "log"
    core = ic.CInferenceCoreImpl.__new__(ic.CInferenceCoreImpl)
    with pytest.raises(error):
        core.__init__(engine, mgr)
    assert all(getattr(core, name) is not None for name in set_fields)
    assert getattr(core, first_unset) is None and core.fValueFinder is None
    if spoil == "info_cache":
        assert core._fIsDefinedSupport is None    # refused before any support is made
    if core._fTypingSupportImpl is not None:
        core.destroy()                            # ends the typing support's connection


def test_constructor_arguments():
    mgr = make_manager()
    with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 2 positional arguments"):
        ic.CInferenceCoreImpl(CPythonEngine())
    with pytest.raises(TypeError, match="unexpected keyword argument 'engine'"):
        ic.CInferenceCoreImpl(engine=CPythonEngine(), ana_mgr=mgr)
    core = ic.CInferenceCoreImpl(ana_mgr=mgr, py_engine=CPythonEngine())
    core.destroy()
    with pytest.raises(TypeError):
        type("Sub", (ic.CInferenceCoreImpl,), {})


def test_switches_and_read_only_fields(core):
    core._fDbgLogCacheMisses = 1
    core._fDbgSaveAllTermsResolved = []
    assert (core._fDbgLogCacheMisses, core._fDbgSaveAllTermsResolved) == (True, False)
    with pytest.raises(NotImplementedError):
        del core._fDbgLogCacheMisses
    for name in ["_fResolveCount", "_fDbgTermsResolved", "_fLocCache", "fLog", "_fBuiltinLocs",
                 "_fPrimaryLocForImportName", "_fSimpleConditionEvaluator"] + OWNED:
        with pytest.raises(AttributeError):
            setattr(core, name, None)


def test_new_context_defaults(core):
    before = time.time()
    ctx = core.NewContext()
    assert type(ctx) is st.CInferContext
    assert before + st.kMaxInferenceTime <= ctx.end_time <= time.time() + st.kMaxInferenceTime
    assert (ctx.fTermsLookedFor, ctx.fParentCtx, ctx.fDontScan, ctx.fIgnoreCache,
            ctx.fMaxTermsToLookFor, ctx._fIsolatedCount, ctx.fWholeExpr) == (
        set(), None, False, False, 16, 0, None)


def test_new_contexts_log_through_the_cores_logger(mgr):
    logger = qo.CLogger("inference")
    core = make_core(mgr, logger)
    assert core.NewContext().fLog is logger
    core.destroy()


def test_new_context_arguments(core):
    assert core.NewContext(7.0).end_time == 7.0
    assert core.NewContext(0).end_time == 0.0
    before = time.time()
    assert before + st.kMaxInferenceTime <= core.NewContext(-3).end_time  # the default budget
    ctx = core.NewContext(1.0, "yes", ["a", "b"])
    assert (ctx.fDontScan, ctx.fTermsLookedFor) == (True, {"a", "b"})
    assert core.NewContext(terms_looked_for=None).fTermsLookedFor == set()
    ctx = probe.new_context(core)                  # through the table, two of three given
    assert (ctx.end_time, ctx.fDontScan, ctx.fTermsLookedFor) == (2.5, True, set())
    with pytest.raises(TypeError):
        core.NewContext("soon")


def test_new_context_takes_the_pools_last(core):
    assert POOL == []
    first, second = core.NewContext(), core.NewContext()
    first.Done()
    second.Done()
    assert POOL == [first, second]
    assert core.NewContext() is second and POOL == [first]
    assert core.NewContext() is first and POOL == []
    assert core.NewContext() not in (first, second)


def test_new_context_refuses_a_stranger_in_the_pool(core):
    POOL.append("not a context")
    with pytest.raises(TypeError, match="^Cannot convert str to "):
        core.NewContext()
    assert POOL == []


def test_destroy_ends_what_the_core_made(core):
    special = core._fSpecialCasedTypesSupport
    fields = {name: getattr(core, name) for name in OWNED}
    core.destroy()
    assert all(obj.destroyed() for obj in fields.values())
    assert all(s.destroyed() for s in special._fSingleSpecialCasedList)
    assert not core._fSimpleConditionEvaluator.destroyed()
    assert {name: getattr(core, name) for name in OWNED} == fields
    core.destroy()
    core._destroy_impl()                           # destroying again is harmless
    assert type(core.NewContext()) is st.CInferContext


def test_clear_all_caches(core):
    ctx = core.NewContext()
    for cache in (core._fResolvedCache, core._fInstanceScopeListCache):
        cache.StoreCachedResult("key", {1}, ctx)
        assert cache.FindCachedResult("key", None) == {1}
    imports = core._fPrimaryLocForImportName
    imports["os"] = "loc"
    core._fDbgTermsResolved.add("x")
    for _ in range(2):
        assert core.ClearAllCaches() is None
    assert [c.FindCachedResult("key", None) for c in (core._fResolvedCache,
                                                      core._fInstanceScopeListCache)] == [None] * 2
    assert core._fPrimaryLocForImportName is imports and imports == {}
    assert core._fDbgTermsResolved == {"x"} and core._fBuiltinLocs is None
    with pytest.raises(TypeError):
        core.ClearAllCaches(1)


def test_all_bases_resolved(core):
    assert ic.CInferenceCoreImpl.AllBasesResolved.__doc__ == \
        " Returns whether class and all base classes can be resolved "
    assert ic.CInferenceCoreImpl.ClearAllCaches.__doc__ == " Clear caches that self manages. "
    with pytest.raises(TypeError, match="Argument 'ctx' has incorrect type"):
        core.AllBasesResolved(set(), 1)
    # No class record: no class details.
    assert core.AllBasesResolved(set()) is False


def _make_and_drop(destroy):
    registry = singleton.GetSingletons()
    registry.fAnalysisMgr = mgr = make_manager()
    core = make_core(mgr)
    core.NewContext()
    if destroy:
        core.destroy()
    registry.fAnalysisMgr = None


@pytest.mark.parametrize("destroy", [True, False])
def test_core_and_supports_are_collected(destroy):
    _make_and_drop(destroy)
    kinds = (ic.CInferenceCoreImpl, ic._CTypingGenericSupportImpl, ic._CCallableSupport,
             ic.CSimpleConditionEvaluator, sf.CSpecialCasedTypesSupport, le.CValueFinderImpl)
    assert [instances(k) for k in kinds] == [[]] * len(kinds)
