"""What each module's set-up leaves in its namespace and on its classes."""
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
import duvadera.symboldata as sd

FINAL = [st.CInferContext, st.CContextAwareCache, ri.CInfoBytesIter, ri.CSingleResolvedIter,
         ri.CScopeRecordIter, ss._CScopeStackItem, ss.CSingleScopePrimaryScanner,
         ss._CSharedObjectsForSecondaryScanners, ss.CSingleScopeSecondaryScanner,
         ic._CIsDefinedSupport, ic.CClassDetailsImpl, ic._CTypingGenericSupportImpl,
         ic._CCallableMatchData, ic._CCallableSupport, ic.CInferenceCoreImpl,
         sf.CSpecialCasedTypesSupport, sf._CEnumSupport, sf._CNamedTupleSupport,
         sf._CSpecializedTupleSupport, sf._CTypeVarSupport, le.CLiteralSupport,
         le.CValueFinderImpl, cz.CResolvedReducerImpl, cm.CCompletionsMaker,
         cm._CIsDefinedSupport, sch._CScanQueue, sch.CScanScheduler]
OPEN = [ss.CScanner, ss._CScannerBase, ss.CScopeTextCache, ss._CPerFileInfo, ss._CScopeBodyFinder,
        ss.CWholeFilePrimaryScanner, ss.CWholeFileSecondaryScanner, ic.CSimpleConditionEvaluator,
        ic.CClassDetails, ic.CTypingGenericSupport, ic.CInferenceCore,
        sf._CSingleSpecialCasedSupport, le.CValueFinder, cz.CResolvedReducer,
        cm.CSingleScopeNameFinder, sch._CSingleScanQueue]


@pytest.mark.parametrize("cls", FINAL, ids=lambda c: c.__name__)
def test_final_classes_refuse_subclasses(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", OPEN, ids=lambda c: c.__name__)
def test_open_classes_take_subclasses(cls):
    assert issubclass(type("Sub", (cls,), {}), cls)


def test_scopesweeper_class_order_and_bases():
    expected = [("CScanner", "CDisposable"), ("_CScopeStackItem", "object"),
                ("CScopeTextCache", "CDisposable"), ("_CPerFileInfo", "CDisposable"),
                ("_CScannerBase", "CScanner"), ("CSingleScopePrimaryScanner", "_CScannerBase"),
                ("_CScopeBodyFinder", "CDisposable"), ("CWholeFilePrimaryScanner", "_CScannerBase"),
                ("_CSharedObjectsForSecondaryScanners", "object"),
                ("CSingleScopeSecondaryScanner", "_CScannerBase"),
                ("CWholeFileSecondaryScanner", "_CScannerBase")]
    got = [(n, getattr(ss, n).__base__.__name__) for n, _ in expected]
    assert got == expected
    assert ss.CScopeTextCache.__module__ == "duvadera.scopesweeper"


def test_inferencestate_namespace():
    assert st.kMaxInferenceTime == 0.5 and type(st.kMaxInferenceTime) is float
    for hidden in ("kMaxTriplesToLookFor", "kLogIndent", "_gUnusedInferContextImpl"):
        assert not hasattr(st, hidden)
    reasons = [("kOutOfTime", "out-of-time"), ("kRecursiveInference", "recursive-inference"),
               ("kCannotScan", "cannot-scan"), ("kTooManyTerms", "too-many-terms"),
               ("kMissingImportStar", "missing-import-star"),
               ("kUnresolvedBaseClass", "unresolved-base-class"),
               ("kHierarchyTooDeep", "hierarchy-too-deep")]
    ctx = st.CInferContext.__new__(st.CInferContext)
    for name, text in reasons:
        assert getattr(st.CInferContext, name) == text
        assert getattr(ctx, name) is getattr(st.CInferContext, name)
    for mod in ("scoperecord", "symboldata", "_quickops", "disposable", "sys", "singleton"):
        assert type(vars(st)[mod]).__name__ == "module"


def test_scan_states():
    names = ["ready-to-scan", "waiting-for-data", "finished", "timed-out", "scan-abandoned"]
    states = [ss.kReadyToScan, ss.kWaitingForData, ss.kFinishedScanning, ss.kTimedOut,
              ss.kScanAbandoned]
    assert [repr(s) for s in states] == names and [str(s) for s in states] == names
    assert all(type(s) is ss.CNamedConstant for s in states)
    assert ss.CNamedConstant("finished") is not ss.kFinishedScanning
    assert ss.CScopeTextCache.kCacheSize == 500
    for hidden in ("_kNoValue", "_kNoValueLogical", "_gStackItemFreeList"):
        assert not hasattr(ss, hidden)


def test_inferencecore_constants():
    assert ic.kBasicTypeNames == {"dict", "list", "tuple", "int", "float", "bool", "frame",
                                  "exception"}
    assert list(ic.kBuiltinToTypingDict.items()) == [
        ("dict", "Dict"), ("list", "List"), ("tuple", "Tuple"), ("set", "Set")]
    assert ic.kTypingToBuiltinDict == {v: k for k, v in ic.kBuiltinToTypingDict.items()}
    assert le.kBasicTypeNames == ic.kBasicTypeNames
    assert type(ic._kDefInfoOnly) is sd.CKindFilter
    prefixes = ic._CIsDefinedSupport._kCompletionPrefixes
    assert type(prefixes) is list and prefixes == [
        sd.kFunctionPrefix, sd.kUnboundMethodPrefix, sd.kMethodPrefix, sd.kClassPrefix,
        sd.kTypedLiteralPrefix, sd.kPlainEquivSpec]
    assert ic.CInferContext is st.CInferContext
    for plain in ("_COverloadGroup", "_COverload", "_CSingleOverloadArgData"):
        assert getattr(ic, plain).__bases__ == (object,)


def test_kind_filters_accept_their_kinds():
    accepts = ic._kDefInfoOnly.KindMatches
    assert [accepts(ord(k)) for k in "dmUcn"] == [True, True, True, False, False]


def test_result_iterator_protocol_frame():
    with pytest.raises(NotImplementedError, match=r"^Use _ScopeRecordIter\(\) function$"):
        ri.CScopeRecordIter()
    for cls in (ri.CInfoBytesIter, ri.CSingleResolvedIter, ri.CScopeRecordIter):
        assert cls.next is cls.__dict__["__next__"]
    with pytest.raises(TypeError):
        ri.ScopeRecordIter(1, 2, 3, 4, 5)
    with pytest.raises(TypeError):
        ri.ScopeRecordIter(*range(10))


@pytest.mark.parametrize("cls", FINAL + OPEN, ids=lambda c: c.__name__)
def test_objects_made_by_new_alone_are_safe(cls):
    obj = cls.__new__(cls)
    repr(obj)
    for name in dir(obj):
        if name.startswith("f") or name.startswith("_f"):
            getattr(obj, name)
    del obj


def test_scanscheduler_is_importable_without_bindings_of_its_classes():
    assert sch.CScanScheduler.__base__.__name__ == "CDisposable"


def test_scanscheduler_records_and_priorities():
    assert (sch.kTypingModulePriority, sch.kInteractivePriority, sch.kBackgroundPriority) == (0, 1, 2)
    item = sch.CScanItem(None, None, None, None)
    assert item == (None,) * 4 and sch.CScanItem._fields == ("loc", "scope_name", "scan_name",
                                                             "priority")
    assert sch.CSingleQueueStatus._fields == ("scan_name", "priority", "file_count")
    assert sch.CScanStatus._fields == ("queue_status_list", "waiting_count")
    assert sch.CSingleQueueStatus.__module__ == sch.CScanStatus.__module__ == "duvadera.scanscheduler"
    for name in ("bisect", "collections", "textcache", "tgtk", "mime", "reflect", "config",
                 "scopesweeper", "inferencecore"):
        assert type(getattr(sch, name)).__name__ == "module"


def test_inline_forms_in_python():
    ctx = st.CInferContext.__new__(st.CInferContext)
    ctx._fIsolatedCount, ctx._fIsolatedFromReasons = 1, {"a": 1}
    assert (ctx._CInferContext__Isolated("a"), ctx._CInferContext__Isolated("b")) == (True, False)
    import duvadera._quickops as qo
    import duvadera.utf8text as ut
    assert ic.OrdAt is ut.OrdAt and ic.GetNowTime is qo.GetNowTime
    assert ic.NextNonNestedUtf8PtrIndex is sd.NextNonNestedUtf8PtrIndex
    assert callable(ic.FinishedWithNode) and type(ic.treeinspect).__name__ == "module"


@pytest.mark.parametrize("method, args", [
    ("IsSpecialForm", ("x",)), ("IsSpecialForm", ("x", None)), ("GetSingleForSpecialFormName", ("n",)),
    ("GetClassDetailsByName", (None, "C", None)), ("GetClassDetails", (set(), None)),
    ("_PrefixSingleExprForNewScope", (None, None, None, None)), ("IsAny", (None, None)),
    ("IsSpecializedTupleInstanceSingle", (None,)), ("IsSingleResolvedAny", (None, 1, None)),
    ("GetSpecialFormName", (None, 0, None)), ("IsSingleAnyStr", (None, [], None)),
    ("IsAnything", (None, None)),
])
def test_typing_support_interface_is_abstract(method, args):
    with pytest.raises(NotImplementedError) as info:
        getattr(ic.CTypingGenericSupport(None), method)(*args)
    assert str(info.value) == ""


@pytest.mark.parametrize("mod, names", [
    (ss, "_NewStackItem _DelStackItem IsScopeDef ParentScope CreateClassInstInfo _MethodInfoSortKey "
         "FindDecoratorLogicals IsAsyncDef LogicalContainsLineno"),
    (le, "_DbgDisableTimeChecks ValueFinder GetLiteralStringSeqFromParseNode ParseTextToNode"),
    (ic, "_DbgDisableTimeChecks ParseTextToNode _ParseOneArg _ParseArgs"),
    (ri, "InfoBytesIter ClearedSingleResolvedIter SingleResolvedIter "
         "SingleResolvedIterForLookupResults ScopeRecordIter"),
    (cz, "ResolvedReducer"),
])
def test_module_functions_are_published(mod, names):
    assert all(callable(getattr(mod, n)) for n in names.split())
