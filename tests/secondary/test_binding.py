"""The Python forms of the secondary scanners' operations: parameters,
conversions, kind checks and the errors callers see."""
import pytest

import inferfamily_probe as probe
from duvadera import scopesweeper as ss

pytestmark = pytest.mark.native

SS = ss.CSingleScopeSecondaryScanner

SINGLE_METHODS = [
    ("Scan", ["end_time"]), ("ExpandInfoPairList", ["item_list"]), ("_AddDerivedFor", ["loc"]),
    ("_AddMethodToResolved", ["loc", "scope_name", "method_name", "resolved", "ctx"]),
    ("_GetCallables", ["fully_scoped", "ctx"]),
    ("_CSingleScopeSecondaryScanner__DerivedInfo", ["for_scope", "ctx"]),
    ("_FindNamedTupleClassName", ["hint_info"]),
    ("_ScanForSetAttr", ["name", "set_ibytes", "parent_ctx"]),
    ("_AddDerivedInfoForName", ["derived", "inst", "name", "ibytes"]),
    ("_ResolveInThisScope", ["expr_text", "reduce_resolved", "ctx"]),
    ("_ScanSubscriptTarget", ["name", "compound_ibytes", "parent_ctx"]),
    ("_MethodWithTypeVariable", ["single_method", "ctx"]),
    ("_GetInfoBytesForResolvedArgText", ["arg_text", "ctx"]),
    ("_GetInfoBytesForReducedResolved", ["resolved"]),
    ("_GetArgInfoBytesList", ["called_ibytes", "ctx"]),
    ("_ScanCalledNameForArgsUsed", ["callable_resolved", "arg_text_list", "ctx"]),
    ("_AddInfoForUsedArgs", ["derived_list", "arg_ibytes_list", "ctx"]),
    ("_ScanCalledName", ["name", "called_ibytes", "parent_ctx"]),
    ("_GetTypevarMethodList", ["resolved", "ctx"]),
    ("_AddInfoForSpecializedGenerics", ["name", "callable_resolved", "arg_ibytes_list", "ctx"]),
    ("_GetDerivedListForCallables", ["resolved", "ctx"]),
    ("_ProcessSingleCalledTypevarMethod",
     ["obj_name", "obj_cls_details", "single_method", "arg_ibytes_list", "ctx"]),
    ("_OneArgMatches", ["callable_single", "arg_def", "value_resolved", "ctx"]),
    ("_GetHintFromResolved", ["resolved"]), ("_PrefixInfoBytes", ["ibytes", "derived"]),
    ("_AddInfoForGlobal", ["name", "ctx"]), ("_AddInfoForNonlocal", ["name", "ctx"]),
    ("_SaveDerivedInfoDict", []),
]


def test_method_objects_show_their_parameters():
    assert len(SINGLE_METHODS) == 28
    for name, params in SINGLE_METHODS:
        f = SS.__dict__[name]
        assert f.__qualname__ == "CSingleScopeSecondaryScanner." + name
        assert f.__module__ == "duvadera.scopesweeper"
        code = f.__code__
        assert code.co_varnames[:code.co_argcount] == tuple(["self"] + params)
    assert "__DerivedInfo" not in SS.__dict__ and "_AddInfoForSingleUsedArg" not in dir(SS)
    W = ss.CWholeFileSecondaryScanner
    for name in ("Scan", "_CWholeFileSecondaryScanner__ScanOneScope", "FilterNeedsScan",
                 "_destroy_impl"):
        assert W.__dict__[name].__qualname__ == "CWholeFileSecondaryScanner." + name


@pytest.mark.parametrize("call, error, match", [
    (lambda s, w: s._AddDerivedFor(), TypeError,
     r"^_AddDerivedFor\(\) takes exactly 1 positional argument \(0 given\)$"),
    (lambda s, w: s._AddDerivedFor(1, 2), TypeError,
     r"^_AddDerivedFor\(\) takes exactly 1 positional argument \(2 given\)$"),
    (lambda s, w: s._GetCallables(None), TypeError,
     r"^_GetCallables\(\) takes exactly 2 positional arguments \(1 given\)$"),
    (lambda s, w: s._AddMethodToResolved(1, 2, resolved=set(), ctx=None), TypeError,
     r"^_AddMethodToResolved\(\) takes exactly 5 positional arguments \(2 given\)$"),
    (lambda s, w: s._GetCallables(None, None, ctx=None), TypeError,
     "multiple values for keyword argument 'ctx'"),
    (lambda s, w: s._GetCallables(None, None, other=1), TypeError,
     "unexpected keyword argument 'other'"),
    (lambda s, w: s.ExpandInfoPairList(()), TypeError,
     r"^Argument 'item_list' has incorrect type \(expected list, got tuple\)$"),
    (lambda s, w: s.ExpandInfoPairList(type("L", (list,), {})()), TypeError,
     "Argument 'item_list' has incorrect type"),
    (lambda s, w: s.ExpandInfoPairList(None), TypeError,
     "object of type 'NoneType' has no len()"),
    (lambda s, w: s._ScanForSetAttr("a.b", "x", None), TypeError,
     r"^Argument 'set_ibytes' has incorrect type \(expected bytes, got str\)$"),
    (lambda s, w: s.Scan("soon"), TypeError, "must be real number"),
    (lambda s, w: s._SaveDerivedInfoDict(1), TypeError,
     r"^_SaveDerivedInfoDict\(\) takes exactly 0 positional arguments \(1 given\)$"),
    (lambda s, w: s._SaveDerivedInfoDict(x=1), TypeError, "unexpected keyword argument 'x'"),
    (lambda s, w: s._GetCallables(w.mod, None), TypeError,
     "Argument 'fully_scoped' has incorrect type"),
    # Flags are converted before any parameter is checked.
    (lambda s, w: s._AddDerivedInfoForName(1, Bad(), 1, 1), ZeroDivisionError, ""),
    (lambda s, w: s._ResolveInThisScope(1, Bad(), 1), ZeroDivisionError, ""),
    (lambda s, w: ss.CWholeFileSecondaryScanner(w.mod, ":d", None)
     ._CWholeFileSecondaryScanner__ScanOneScope(1, "x"), TypeError, "must be real number"),
    # Reaching the per-argument step that no class defines.
    (lambda s, w: s._ScanCalledNameForArgsUsed([w.single(b":df|0|()")], ["1"], None),
     AttributeError, "_AddInfoForSingleUsedArg"),
])
def test_binding_errors(world, call, error, match):
    s = world.scanner()
    with pytest.raises(error, match=match):
        call(s, world)


class Bad:
    def __bool__(self):
        raise ZeroDivisionError


def test_binding_passes_on_converted_values(world):
    s = world.scanner()
    assert s._AddDerivedFor(loc=world.mod) is True and s._AddDerivedFor(world.lib) is False
    assert s.Scan(5) is ss.kFinishedScanning  # an int end time is a float
    assert s.ExpandInfoPairList([]) is None
    # parent_ctx of _ScanSubscriptTarget is not checked: a slice target stops
    # before it is used.
    assert s._ScanSubscriptTarget("d[1:2]", b"x", 7) is False


def test_whole_file_overrides_reached_through_the_table(world):
    seen = []

    class Mine(ss.CWholeFileSecondaryScanner):
        def _CWholeFileSecondaryScanner__ScanOneScope(self, scope_name, end_time):
            seen.append((scope_name, type(end_time)))
            return ss.kFinishedScanning

        def FilterNeedsScan(self, needs_scan):
            return {"mine"}

    w = Mine(world.mod, ":d", None)
    assert w.Scan(1e18) is ss.kFinishedScanning and seen == [("", float)]
    assert probe.call_slot(w, "scopesweeper.CWholeFileSecondaryScanner", "FilterNeedsScan") \
        == {"mine"}
    # The Python form runs the class's own operation.
    assert ss.CWholeFileSecondaryScanner.FilterNeedsScan(w, set()) == set()
    w.destroy()
