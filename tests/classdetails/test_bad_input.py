"""Bad input: the declared argument types, malformed info bytes, and very
long subscripts."""
import pytest

import duvadera.inferencecore as ic
import duvadera.symboldata as sd
from conftest import cls_single

pytestmark = pytest.mark.native


def test_declared_argument_types(env, support):
    mod = env.loc("proj/mod.py")
    ctx = env.core.NewContext()
    single = cls_single(mod, "C|0|")
    calls = [
        ("cls_name", lambda: support.GetClassDetailsByName(mod, 5, ctx)),
        ("ctx", lambda: support.GetClassDetailsByName(mod, "C|0|", 5)),
        ("ctx", lambda: support.GetClassDetails(single, "ctx")),
        ("resolved", lambda: support.GetClassDetailsSet([single], ctx)),
        ("resolved", lambda: support.RemoveRedundantSingles(frozenset())),
        ("cls_single", lambda: support.IsGenericClass("C")),
        ("leaf_cls", lambda: support._GetBaseNameList(mod, ctx)),
        ("partial_details", lambda: support._FindImmediateBaseList(single, ctx)),
        ("term", lambda: support.IsTypeVar("T", ctx)),
        ("trailer", lambda: support._PrefixSubscripts(b"[int]", mod, "", ctx)),
        ("get_item_trailer", lambda: support._AreAllSubscriptsTypeVars(5, None, None, ctx)),
        ("expr", lambda: support._PrefixSingleExprForNewScope(5, mod, "", ctx)),
        ("sub_dict", lambda: support.SpecializeDefSingle(single, [("T", "int")])),
        ("def_single", lambda: support.SpecializeDefSingle("f", {})),
        ("defined_scope_name", lambda: support._FindAllClsOrDefSingles(mod, 5, 99, ctx)),
    ]
    for name, call in calls:
        with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
            call()
    # None stands for a missing context, which these operations need.
    with pytest.raises(AttributeError):
        support.GetClassDetailsByName(mod, "C|0|", None)


@pytest.mark.parametrize("ibytes", [
    b":c", b":c(", b":c|x|(", b":cA|0|[int](B", b":m", b":mA|0|.f|0|(", b":y\xff\xfe",
])
def test_malformed_class_infos_never_crash(env, support, ibytes, capfd):
    mod = env.loc("proj/mod.py")
    ctx = env.core.NewContext()
    s = sd.SingleResolvedInfo(ibytes, mod, "", None)
    d = ic.CClassDetailsImpl(s, [s], support)
    assert support._GetBaseNameList(s, ctx) == []
    assert support.IsGenericClass(s) is False
    assert support.GetClassDetails(s, ctx) is None
    d._SetOrderedTypeVars(["T"], ["T"])
    d._SetIsGenericClass(False, True)
    try:
        d.Specialize("[int]")
    except (AssertionError, UnicodeDecodeError):
        pass  # the record functions' own errors on such bytes
    capfd.readouterr()


def test_very_long_subscripts(env, support, details):
    n = 10000
    names = ["T%d" % i for i in range(n)]
    subscripts = "[%s]" % ",".join("int" for _ in range(n))
    d = details(env.loc("proj/mod.py"), "Box|0|%s" % subscripts)
    d._SetOrderedTypeVars(names, names)
    assert len(d._GetTypeVarSubstitionDict(False)) == n
    ctx = env.core.NewContext()
    own = "[%s]" % ",".join(names)
    assert support._AreAllSubscriptsTypeVars(own, None, set(names), ctx) is True
    assert support._AreAllSubscriptsTypeVars(own, names, None, ctx) is False
    hint = sd.SingleResolvedInfo((":yTuple[%s]" % ",".join(names)).encode(),
                                 d.fPrimarySingle.loc, "", None)
    got = d._SpecializeWithGivenSubscripts(hint)
    assert got.ibytes == b":yTuple[" + b",".join([b"int"] * n) + b"]"
