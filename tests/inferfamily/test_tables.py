"""The layouts and method tables as a native importer built from the headers
sees them: sizes, fields at their offsets, every slot through an instance's
table, Python overrides reached natively with their results checked, and the
checks that refuse a binding built from another header."""
import warnings

import pytest

import duvadera.canonicalize as cz
import duvadera.completionsmaker as cm
import duvadera.inferencecore as ic
import duvadera.inferencestate as st
import duvadera.literaleval as le
import duvadera.resultiterators as ri
import duvadera.scanscheduler as sch
import duvadera.scopesweeper as ss
import duvadera.specialforms as sf
import inferfamily_probe as probe

# Every case walks native tables, layouts or binding checks.
pytestmark = pytest.mark.native

# Classes whose operations are the abstract interface: NotImplementedError()
# without a message. Every other slot is a stub that names its operation.
INTERFACE = {"inferencecore.CInferenceCore", "inferencecore.CClassDetails",
             "inferencecore.CTypingGenericSupport", "scopesweeper.CScanner",
             "literaleval.CValueFinder", "canonicalize.CResolvedReducer"}
# Classes whose bodies are built: on an object made by __new__ alone, with None and
# zero arguments, a slot answers or fails with one of these, never NotImplementedError.
BUILT = {"inferencestate.CInferContext", "inferencestate.CContextAwareCache",
         "scopesweeper._CScopeStackItem", "scopesweeper.CScopeTextCache",
         "scopesweeper._CPerFileInfo", "scopesweeper._CScannerBase",
         "scopesweeper._CScopeBodyFinder", "scopesweeper.CSingleScopePrimaryScanner",
         "scopesweeper.CWholeFilePrimaryScanner"}
BUILT_ERRORS = {"TypeError", "AttributeError", "ValueError", "AssertionError"}
BUILT |= {"canonicalize.CResolvedReducerImpl", "literaleval.CLiteralSupport",
          "literaleval.CValueFinderImpl"}
BUILT |= {"resultiterators.CInfoBytesIter", "resultiterators.CSingleResolvedIter",
          "resultiterators.CScopeRecordIter"}
# Slots built in classes whose other slots are still stubs (or all of them).
BUILT_SLOTS = {
    "inferencecore.CSimpleConditionEvaluator": {"_destroy_impl", "EvaluateSimpleCondition",
                                                "_EvaluateSimpleConditionImpl", "_EvalHasattr"},
    "inferencecore._CIsDefinedSupport": {"_GetInfoFilterIndex", "_GetInfoFilter",
                                         "_BuildInfoFilter"},
    "specialforms.CSpecialCasedTypesSupport": {"_destroy_impl"},
}

# Scope-record retrieval, the iterator factories and definedness.
BUILT_SLOTS["inferencecore._CIsDefinedSupport"] = BUILT_SLOTS["inferencecore._CIsDefinedSupport"] | {
    "_IsDefinedInBytes", "_IsDefinedFromCompleteLoopData", "_IsDefinedProcessCurrentMatch"}
BUILT_SLOTS.setdefault("inferencecore.CInferenceCoreImpl", set()).update({
    "GetScopeRecord", "ScopeRecordIter", "SingleResolvedIter", "SingleIterFromLookupResults",
    "GetIsDef", "_IsDefinedInBytes", "_SingleResolvedInfo", "_PopPrefixesFromWithinTypeHint",
    "LookupName", "_LookupSinglePartName", "_LookupMultiPartName", "_IsSingleNameToLookup",
    "__LookupInSingleScope", "__LookupResultsFromInstInfoBytes", "_GetInstanceScopeList",
    "_BuildInstanceScopeList", "_FindConstructorOfInstance", "_GetClassNameOfClassOrInstance",
    "GetLocForNameInImportNamespace", "ResolveInImportNamespace", "IsStdlibModule",
    "_IsNameBuiltin", "Resolve", "_ResolveImpl", "_UnwrapTermAndPopPrefixes",
    "_ResolvePossibleUnionTypeHint", "_ExpandAnyStrInResolved", "ReduceResolved",
    "_ResolveInstanceName", "_ResolveInitialPart", "_ResolveUsingLookupName",
    "_AddResolvedsForPlainEquiv", "_AddResolvedsForExpressionEquiv",
    "_AddResolvedsForClassInfoBytes", "_AddResolvedsForDefInfoBytes", "IsSingleResolvedProperty",
    "_AddResolvedsForProperty", "_ResolveGetAttr", "_ResolveGetItem", "_ResolveIterItem",
    "_ResolveCall", "_AddResolvedsForTypeHint", "_ReplaceTypingConstructs",
    "_ResolveTypeHintTerm", "_AddResolvedsForNode", "_AddResolvedsForOperatorExpressionNode",
    "_FindResolvedForOrTypingUnionExpr", "_FindResolvedForUnaryOperator",
    "_FindResolvedsForSlotResult", "_TypeHintForResolved"})
# The typing support's special-form slots.
BUILT_SLOTS.setdefault("inferencecore._CTypingGenericSupportImpl", set()).update({
    "IsTypingPyiDummyVariable", "IsSpecialForm", "GetSingleForSpecialFormName",
    "IsSpecialFormName", "GetSpecialFormInfo", "GetClassDetails", "GetClassDetailsByName",
    "IsSpecialFormHintSingle", "IsSingleAnyStr", "ExpandSpecialForm", "ResolveTypingGetItem",
    "RemoveRedundantSingles", "_PrefixSubscripts"})

# Class details records and the class-details operations of the typing support.
BUILT.add("inferencecore.CClassDetailsImpl")
BUILT_SLOTS.setdefault("inferencecore._CTypingGenericSupportImpl", set()).update({
    "SpecializeDefSingle", "IsGenericClass", "_FindOrderedTypeVars", "IsTypeVar",
    "_GetBaseNameList", "GetClassDetailsSet", "RemoveRedundantSingles",
    "GetClassDetailsForInstance", "GetClassDetailsSetForInstances", "_FindAllClsOrDefSingles",
    "GetClassDetails", "GetClassDetailsByName", "_FindImmediateBaseList",
    "_AreAllSubscriptsTypeVars", "_PrefixSubscripts", "_PrefixSingleExprForNewScope"})


def test_header_sizes_are_the_bound_sizes():
    sizes = probe.sizes()
    published = {"%s.%s" % (mod.__name__.split(".")[1], name)
                 for mod in (ic, st, ss, cm, ri, sf, le, cz, sch)
                 for name, cls in vars(mod).items()
                 if isinstance(cls, type) and "__methodtable__" in cls.__dict__
                 and cls.__module__ == mod.__name__}
    assert set(sizes) == published
    assert {k: v for k, v in sizes.items() if v[0] != v[1]} == {}


# Classes whose slots are built: through the table, on an object made by
# __new__ alone, each answers or fails with a Python error, never a crash.
BUILT |= {"scanscheduler._CScanQueue", "scanscheduler.CScanScheduler"}
BUILT |= {"completionsmaker.CCompletionsMaker", "completionsmaker._CIsDefinedSupport",
          "completionsmaker.CSingleScopeNameFinder"}
# Call and overload matching.
BUILT |= {"inferencecore._CCallableSupport", "inferencecore._CCallableMatchData"}
BUILT_SLOTS.setdefault("inferencecore.CInferenceCoreImpl", set()).update({
    "_ResolveSingleCallable", "GetDefsInvokedWhenCalled"})
# The typing support's special forms and the special-cased types.
BUILT |= {"inferencecore._CTypingGenericSupportImpl", "specialforms.CSpecialCasedTypesSupport",
          "specialforms._CSingleSpecialCasedSupport", "specialforms._CEnumSupport",
          "specialforms._CNamedTupleSupport", "specialforms._CSpecializedTupleSupport",
          "specialforms._CTypeVarSupport"}
BUILT |= {"scopesweeper.CSingleScopeSecondaryScanner", "scopesweeper.CWholeFileSecondaryScanner"}


@pytest.mark.parametrize("qual", sorted(probe.sizes()))
def test_every_slot_through_the_table(qual):
    cls = probe.bound_class(qual)
    obj = cls.__new__(cls)
    cls_name = qual.split(".")[1]
    for slot, outcome in probe.call_slots(obj, qual):
        if slot in BUILT_SLOTS.get(qual, ()):
            assert not isinstance(outcome, tuple) or outcome[0] in BUILT_ERRORS, (slot, outcome)
            continue
        if qual in BUILT:
            failed = type(outcome) is tuple and len(outcome) == 2 and isinstance(outcome[0], str)
            assert not failed or outcome[0] in BUILT_ERRORS, (slot, outcome)
            continue
        kind, message = outcome
        assert kind == "NotImplementedError"
        if qual in INTERFACE:
            assert message == ""
        else:
            assert message == "%s.%s is not built yet" % (cls_name, slot)


def test_typed_entries_are_bound():
    outcomes = dict(zip((
        "InfoBytesIter", "ClearedSingleResolvedIter", "SingleResolvedIter",
        "SingleResolvedIterForLookupResults", "ScopeRecordIter", "ParseTextToNode",
        "ValueFinder", "ResolvedReducer"), probe.call_entries()))
    # The iterator factories with None arguments: the info-bytes one asserts
    # its bytes (without -O), the lookup-results one cannot iterate None.
    info = outcomes.pop("InfoBytesIter")
    assert info == ("AssertionError", "") if __debug__ else type(info) is ri.CInfoBytesIter
    assert type(outcomes.pop("ClearedSingleResolvedIter")) is ri.CSingleResolvedIter
    assert type(outcomes.pop("SingleResolvedIter")) is ri.CSingleResolvedIter
    assert outcomes.pop("SingleResolvedIterForLookupResults") == (
        "TypeError", "'NoneType' object is not iterable")
    assert type(outcomes.pop("ScopeRecordIter")) is ri.CScopeRecordIter
    # Built: None is no text; a value finder may have no engine.
    assert outcomes.pop("ParseTextToNode") == ("TypeError", "object of type 'NoneType' has no len()")
    assert type(outcomes.pop("ValueFinder")) is le.CValueFinderImpl
    # A reducer reads its engine's typing support and location cache.
    assert outcomes.pop("ResolvedReducer") == (
        "AttributeError", "'NoneType' object has no attribute '_fTypingGenericSupport'")
    assert list(outcomes.values()) == [("NotImplementedError", "%s is not built yet" % n)
                                       for n in outcomes]


def test_context_fields_at_their_offsets():
    ctx = st.CInferContext.__new__(st.CInferContext)
    assert probe.ctx_fields(ctx, None) == (0.0, 0, 0, None, False)
    ctx.end_time = 3.5
    ctx.fMaxTermsToLookFor = 7
    ctx._fIsolatedCount = -1
    ctx.fLoggingPrefix = "  "
    assert probe.ctx_fields(ctx, None) == (3.5, 7, -1, "  ", True)


@pytest.mark.parametrize("reasons, reason, isolated", [
    (None, "x", True),            # no per-reason table: every reason
    ({"a": 1}, "a", True),
    ({"a": 1}, "b", False),
    ({"a": 1}, None, True),       # None always
])
def test_inline_isolation_test(reasons, reason, isolated):
    ctx = st.CInferContext.__new__(st.CInferContext)
    ctx._fIsolatedCount = 1
    ctx._fIsolatedFromReasons = reasons
    assert probe.ctx_fields(ctx, reason)[4] is isolated
    ctx._fIsolatedCount = 0
    assert probe.ctx_fields(ctx, reason)[4] is False


def override(cls, name, result):
    sub = type("Py" + cls.__name__, (cls,), {name: lambda self, *args: result})
    return sub.__new__(sub)


# (class, slot, what the override returns, the error a native caller gets or None)
OVERRIDES = [
    ("inferencecore.CInferenceCore", "LookupName", (), "Expected list, got tuple"),
    ("inferencecore.CInferenceCore", "LookupName", [1], None),
    ("inferencecore.CInferenceCore", "_GetInstanceScopeList", None, None),
    ("inferencecore.CInferenceCore", "_GetInstanceScopeList", {}, "Expected list, got dict"),
    ("inferencecore.CInferenceCore", "ReduceResolved", frozenset(), "Expected set, got frozenset"),
    ("inferencecore.CInferenceCore", "ReduceResolved", {1}, None),
    ("inferencecore.CInferenceCore", "_PopPrefixesFromWithinTypeHint", 1,
     "Cannot convert int to duvadera.symboldata.CSingleResolvedInfo"),
    ("inferencecore.CInferenceCore", "SingleIterFromLookupResults", [],
     "Cannot convert list to duvadera.resultiterators.CSingleResolvedIter"),
    ("inferencecore.CInferenceCore", "Resolve", "anything", None),
    ("canonicalize.CResolvedReducer", "ReduceResolved", [], "Expected set, got list"),
    ("canonicalize.CResolvedReducer", "ReduceResolved", set(), None),
    ("literaleval.CValueFinder", "FindValues", (1,), None),
    ("literaleval.CValueFinder", "FindValuesFromNode", "v", None),
    ("scopesweeper.CScanner", "Scan", "timed-out", None),
    ("scopesweeper._CScannerBase", "_SetScanState", 5, None),
]


@pytest.mark.parametrize("qual, slot, result, error", OVERRIDES)
def test_overrides_reached_natively(qual, slot, result, error):
    obj = override(probe.bound_class(qual), slot, result)
    if error is None:
        assert probe.call_slot(obj, qual, slot) == result
    else:
        with pytest.raises(TypeError, match="^%s$" % error):
            probe.call_slot(obj, qual, slot)


# Overrides of subclassable scanner and name-finder classes, reached through the slot of the
# table that declares it: (class, table, slot, override result, native result).
SCANNER_OVERRIDES = [
    ("CWholeFilePrimaryScanner", "scopesweeper.CScanner", "Scan", "done", "done"),
    ("CWholeFileSecondaryScanner", "scopesweeper.CScanner", "Scan", "done", "done"),
    ("CWholeFileSecondaryScanner", "scopesweeper.CWholeFileSecondaryScanner", "FilterNeedsScan",
     {1}, {1}),
    ("_CScopeBodyFinder", "scopesweeper._CScopeBodyFinder", "_FindPriorScopeDefIndex", 7, 7),
    ("_CScopeBodyFinder", "scopesweeper._CScopeBodyFinder", "_FindPriorScopeDefIndex", "7", None),
    ("CScopeTextCache", "scopesweeper.CScopeTextCache", "GetBody", [], []),
    ("_CPerFileInfo", "scopesweeper._CPerFileInfo", "GetActiveEditLineno", -1, -1),
    ("CSingleScopeNameFinder", "completionsmaker.CSingleScopeNameFinder", "_IsFromFutureImportName",
     [], False),
]


@pytest.mark.parametrize("cls, qual, slot, result, native", SCANNER_OVERRIDES)
def test_scanner_overrides_reached_natively(cls, qual, slot, result, native):
    obj = override(getattr(ss, cls, None) or getattr(cm, cls), slot, result)
    if native is None:
        with pytest.raises(TypeError):
            probe.call_slot(obj, qual, slot)
    else:
        assert probe.call_slot(obj, qual, slot) == native


def test_final_scanners_run_their_own_slots():
    obj = ss.CSingleScopeSecondaryScanner.__new__(ss.CSingleScopeSecondaryScanner)
    # Its own Scan: a scanner made without its constructor has no shared services.
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'fInferenceCore'"):
        probe.call_slot(obj, "scopesweeper.CScanner", "Scan")


def test_override_gets_every_parameter_with_defaults():
    seen = []

    class Core(ic.CInferenceCore):
        def NewContext(self, *args):
            seen.append(args)

    probe.new_context(Core())                       # a leading part: two of three
    probe.call_slot(Core(), "inferencecore.CInferenceCore", "NewContext")   # none
    assert seen == [(2.5, True, ()), (-1.0, False, ())]


def test_subclass_without_override_runs_the_native_slot():
    obj = type("Plain", (ic.CInferenceCore,), {})()
    with pytest.raises(NotImplementedError):
        probe.call_slot(obj, "inferencecore.CInferenceCore", "LookupName")


def test_binding_from_another_header():
    with pytest.raises(ImportError, match="smaller than"):
        probe.bind_variant("shorter")
    with pytest.raises(ImportError, match="slot 0 is '_Init: "):
        probe.bind_variant("text")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        probe.bind_variant("larger")
    assert [w.category for w in caught] == [RuntimeWarning]


def test_shared_variables_are_the_modules_own():
    shared = probe.variables()
    assert shared["kMaxTriplesToLookFor"] == 16 and shared["kLogIndent"] == "  "
    assert type(shared["_gUnusedInferContextImpl"]) is list
    assert shared["kTimedOut"] is ss.kTimedOut
    assert type(shared["kExhaustedIterValue"]) is object


def test_override_cache_follows_class_and_instance_changes():
    qual = "inferencecore.CInferenceCore"

    class Core(ic.CInferenceCore):
        pass

    core = Core()
    calls = lambda: [probe.call_slot(core, qual, "LookupName") for _ in range(2)]  # noqa: E731
    with pytest.raises(NotImplementedError):
        calls()                                   # the class's answer is now cached
    core.LookupName = lambda *args: ["instance"]
    assert calls() == [["instance"]] * 2          # the instance dictionary, at each call
    del core.LookupName
    Core.LookupName = lambda self, *args: ["class"]
    assert calls() == [["class"]] * 2             # a changed class is asked again
    del Core.LookupName
    with pytest.raises(NotImplementedError):
        calls()
    other = type("Other", (ic.CInferenceCore,), {"LookupName": lambda self, *a: ["other"]})()
    assert probe.call_slot(other, qual, "LookupName") == ["other"]


SCHEDULER_CLASSES = {"scanscheduler._CScanQueue": sch._CScanQueue,
                     "scanscheduler.CScanScheduler": sch.CScanScheduler}


@pytest.mark.parametrize("qual", sorted(SCHEDULER_CLASSES))
def test_scheduler_table_operations_have_python_forms(qual):
    cls = SCHEDULER_CLASSES[qual]
    slots = [slot for slot, _ in probe.call_slots(cls.__new__(cls), qual)]
    assert len(slots) == {"_CScanQueue": 36, "CScanScheduler": 40}[cls.__name__]
    missing = [s for s in slots
               if ("_" + cls.__name__ + s if s.startswith("__") else s) not in cls.__dict__]
    assert missing == []


# (class, Python name, positional arguments, keyword arguments, error type, message)
PYTHON_FORMS = [
    (sch._CScanQueue, "Empty", (1, 2), {}, TypeError,
     "Empty() takes at most 1 positional argument (2 given)"),
    (sch._CScanQueue, "LocationInQueue", (), {}, TypeError,
     "LocationInQueue() takes at least 1 positional argument (0 given)"),
    (sch._CScanQueue, "_GetSingleQueue", ("scan", "high"), {}, TypeError,
     "'str' object cannot be interpreted as an integer"),
    (sch._CScanQueue, "RemoveAllForLocations", ([], frozenset()), {}, TypeError,
     "Argument 'scan_name_set' has incorrect type (expected set, got frozenset)"),
    (sch._CScanQueue, "RemoveAllForLocations", ([1],), {"remove_waiting": 0}, TypeError,
     "'NoneType' object is not subscriptable"),                # a queue without __init__
    (sch._CScanQueue, "AddScanPairs", ([], "scan", 1, 2, 3), {}, TypeError,
     "AddScanPairs() takes at most 4 positional arguments (5 given)"),
    (sch._CScanQueue, "PopWholeFilesToCheck", ("25",), {}, TypeError,
     "'str' object cannot be interpreted as an integer"),
    (sch._CScanQueue, "PrintScanQueues", (print, 1, 2), {}, TypeError,
     "PrintScanQueues() takes at most 2 positional arguments (3 given)"),
    (sch.CScanScheduler, "GetStatus", (1,), {}, TypeError,
     "GetStatus() takes exactly 0 positional arguments (1 given)"),
    (sch.CScanScheduler, "TryToScanNow", (1, 2, 3), {}, TypeError,
     "TryToScanNow() takes at least 4 positional arguments (3 given)"),
    (sch.CScanScheduler, "TryToScanDictNow", (1, 2, 3, "later"), {}, TypeError,
     "object of type 'int' has no len()"),                     # this end time passes unconverted
    (sch.CScanScheduler, "_CScanScheduler__DoScans", ("soon",), {}, TypeError,
     "must be real number, not str"),
    (sch.CScanScheduler, "_CScanScheduler__DoScans", (1,), {}, AttributeError,
     "'NoneType' object has no attribute 'fAnalysisFactory'"),   # no manager after __new__
    (sch.CScanScheduler, "AddPairsToPrimaryQueue", ([],), {"priority": 1}, AttributeError,
     "'NoneType' object has no attribute 'fHelperProcessProxy'"),
    (sch.CScanScheduler, "_UpdateForHelperProcess", (1,), {}, TypeError,
     "_UpdateForHelperProcess() takes exactly 0 positional arguments (1 given)"),
    (sch.CScanScheduler, "ClearLastScanInfo", (3,), {}, TypeError, "'int' object is not iterable"),
    (sch.CScanScheduler, "_WaitForScannerToBeReady", (1, 2), {}, TypeError,
     "scheduler has no scan queue"),
    (sch.CScanScheduler, "_CScanScheduler__AddImportEquivsToQueue", (1, 2), {}, TypeError,
     "_CScanScheduler__AddImportEquivsToQueue() takes exactly 3 positional arguments "
     "(2 given)"),
    (sch.CScanScheduler, "_CScanScheduler__GetModtimes", ([],), {"force": 1}, TypeError,
     "_CScanScheduler__GetModtimes() takes at least 2 positional arguments (1 given)"),
]


@pytest.mark.parametrize("cls, name, args, kwargs, error, message", PYTHON_FORMS)
def test_scheduler_python_forms(cls, name, args, kwargs, error, message):
    obj = cls.__new__(cls)
    with pytest.raises(error) as caught:
        getattr(obj, name)(*args, **kwargs)
    assert str(caught.value) == message
