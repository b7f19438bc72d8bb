"""The supports the core makes, as far as they are built now: constructors,
fields, caches, the typing support's refresh of the built-in names, and
clean-up. Their operations belong to later subsystems."""
import pytest

import duvadera.inferencecore as ic
import duvadera.inferencestate as st
import duvadera.literaleval as le
import duvadera.specialforms as sf
import duvadera.symboldata as sd
import duvadera.treeinspect as ti
from conftest import make_core, make_manager

pytestmark = pytest.mark.native

# The definedness filters by index: the kind letters each passes, in order.
NAMES, PARAMS, USED, LOCAL, COMPLETION = "nHpfAa", "P", "g", "Go", "dUmct!"


def expected_letters(index):
    groups = [NAMES, PARAMS, USED, LOCAL, COMPLETION]
    return "".join(g for bit, g in enumerate(groups) if index & (1 << bit))


def test_definedness_filters(core):
    support = core._fIsDefinedSupport
    filters = support._fInfoFilterList
    assert type(filters) is list and len(filters) == 32
    for index, kind_filter in enumerate(filters):
        letters = "".join(chr(k[1]) for k in kind_filter.fValidKinds)
        assert letters == expected_letters(index), index
        assert kind_filter.fIncludesPlainEquiv == bool(index & 16)
    assert support._kCompletionPrefixes is ic._CIsDefinedSupport._kCompletionPrefixes


def test_definedness_support_arguments(mgr):
    support = ic._CIsDefinedSupport(engine=None, loc_cache=None)
    assert (support._fEngine, support._fLocCache) == (None, None)
    with pytest.raises(TypeError, match="Argument 'engine' has incorrect type"):
        ic._CIsDefinedSupport(ic.CInferenceCore(), None)
    with pytest.raises(TypeError, match="Argument 'loc_cache' has incorrect type"):
        ic._CIsDefinedSupport(None, 1)
    with pytest.raises(TypeError):
        ic._CIsDefinedSupport(None)
    fresh = ic._CIsDefinedSupport.__new__(ic._CIsDefinedSupport)
    assert (fresh._fEngine, fresh._fLocCache, fresh._fInfoFilterList) == (None, None, None)


def test_typing_interface_constructor(mgr):
    support = ic.CTypingGenericSupport(loc_cache=mgr.fLocCache)
    assert support._fLocCache is mgr.fLocCache and ic.CTypingGenericSupport(None)._fLocCache is None
    with pytest.raises(TypeError, match="^Cannot convert int to "):
        ic.CTypingGenericSupport(1)
    with pytest.raises(TypeError):
        ic.CTypingGenericSupport()


def test_typing_support_state(core):
    typing = core._fTypingSupportImpl
    assert typing._fLocCache is core._fLocCache
    assert type(typing._fBuiltinNames) is frozenset and typing._fBuiltinNames == frozenset()
    assert typing._fSpecialFormNames == {"Optional", "Union", "Literal", "Callable", "Tuple",
                                         "Type", "ClassVar", "Any", "TypeVar"}
    assert type(typing._fClassDetailsCache) is st.CContextAwareCache
    assert typing._fInfoCache is None


def test_builtin_names_follow_the_configuration(core, mgr):
    typing, factory = core._fTypingSupportImpl, mgr.fAnalysisFactory
    names = frozenset({"len", "print"})
    mgr.fPyConfig.builtins_set = names
    factory.emit("import-resolution-changed", 1, "extra")    # arguments are ignored
    assert typing._fBuiltinNames is names
    mgr.fPyConfig.builtins_set = None
    factory.NotifyImportResolutionChanged()
    assert typing._fBuiltinNames is None
    mgr.fPyConfig.builtins_set = {"len"}                      # a plain set is refused
    factory.NotifyImportResolutionChanged()
    assert typing._fBuiltinNames is None
    typing.destroy()
    assert typing._fClassDetailsCache.destroyed()
    mgr.fPyConfig.builtins_set = names                        # no longer connected
    factory.NotifyImportResolutionChanged()
    assert typing._fBuiltinNames is None
    assert core._fLocCache.GetPythonVersionTriple() == (3, 11, 0)


def test_typing_support_constructor_stops(core, mgr):
    with pytest.raises(AttributeError):                       # no _fLocCache on an int
        ic._CTypingGenericSupportImpl(1, mgr)
    typing = ic._CTypingGenericSupportImpl.__new__(ic._CTypingGenericSupportImpl)
    with pytest.raises(TypeError, match="^Cannot convert duvadera.inferencecore.CInferenceCore to "):
        typing.__init__(ic.CInferenceCore(), mgr)
    assert typing._fAnalysisFactory is None
    with pytest.raises(AttributeError):                       # stopped before its cache
        typing._destroy_impl()
    mgr.fInfoCache = "records"
    with pytest.raises(TypeError, match="^Cannot convert str to "):
        typing.__init__(core, mgr)
    assert typing._fAnalysisFactory is mgr.fAnalysisFactory and typing._fBuiltinNames is None
    with pytest.raises(TypeError):
        ic._CTypingGenericSupportImpl(None)


def test_callable_support(core, mgr):
    support = core._fCallableSupport
    other = make_core(make_manager())
    assert support._fOverloadGroupCache is not other._fCallableSupport._fOverloadGroupCache
    assert type(support._fOverloadGroupCache) is st.CContextAwareCache
    before = (support._fEngine, support._fTypingSupportImpl, support._fLocCache,
              support._fOverloadGroupCache)
    core.destroy()
    assert support.destroyed() and before == (support._fEngine, support._fTypingSupportImpl,
                                              support._fLocCache, support._fOverloadGroupCache)
    with pytest.raises(AttributeError):
        ic._CCallableSupport(None, None)
    with pytest.raises(TypeError, match="^Cannot convert int to "):
        ic._CCallableSupport(other, 1)
    other.destroy()


def test_special_cased_types_support(core):
    special = core._fSpecialCasedTypesSupport
    supports = special._fSingleSpecialCasedList
    assert [type(s) for s in supports] == [sf._CEnumSupport, sf._CNamedTupleSupport,
                                           sf._CSpecializedTupleSupport, sf._CTypeVarSupport]
    assert all((s._fEngine, s._fTypingSupport, s._fLocCache) == (
        core, core._fTypingSupportImpl, core._fLocCache) for s in supports)
    dispatcher = sf.CSpecialCasedTypesSupport.__new__(sf.CSpecialCasedTypesSupport)
    with pytest.raises(AttributeError):
        dispatcher.__init__(None, None)
    assert dispatcher._fSingleSpecialCasedList is None
    with pytest.raises(TypeError, match="Argument 'typing_support' has incorrect type"):
        sf.CSpecialCasedTypesSupport(core, core)
    loose = sf._CSingleSpecialCasedSupport(engine=core, typing_support=None)
    assert loose._fLocCache is core._fLocCache


def test_literal_support_and_value_finder(core):
    literal = core._fLiteralSupport
    assert (literal._fEngine, literal._fLocCache) == (core, core._fLocCache)
    with pytest.raises(AttributeError):
        le.CLiteralSupport(None)
    with pytest.raises(TypeError, match="Argument 'engine' has incorrect type"):
        le.CLiteralSupport(1)
    finder = le.ValueFinder(engine=core)
    assert type(finder) is le.CValueFinderImpl and finder is not core.fValueFinder
    assert (finder._fEngine, finder.kMaxValueCount) == (core, 5)
    assert type(finder._kNoValue) is object
    assert type(finder._fToText) is ti.CNodeToTextConverterImpl
    assert finder._fToText._fIncludeArgText is False
    with pytest.raises(AttributeError):
        finder.kMaxValueCount = 6
    assert le.ValueFinder(None)._fEngine is None
    with pytest.raises(TypeError, match="Argument 'engine' has incorrect type"):
        le.ValueFinder(sd.CKindFilter())
