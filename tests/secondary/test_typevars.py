"""Type variables bound by calls of a generic class's methods and by
assignments to subscripts, over fakes of the core and the typing support."""
import pytest

from duvadera import scopesweeper as ss
from fakes import FAR, Details

pytestmark = pytest.mark.native


@pytest.fixture
def box(world):
    """Box generic in T, Map generic in K and V; b a Box, m a Map."""
    w = world
    for cls, tvs in (("Box|0|", ["T"]), ("Map|0|", ["K", "V"])):
        single = w.single(b":c" + cls.encode() + b"()")
        w.core.answers[cls] = {single}
        w.typing.details[cls] = Details(cls, tvs, single)
    w.core.answers["b"] = {w.single(b"Box|0|:")}
    w.core.answers["m"] = {w.single(b"Map|0|:")}
    w.core.answers["C"] = {w.single(b":cC|0|()")}
    w.record("f|0|")
    return w


METHODS = {
    "b.put": b":mBox|0|.put|0|(self,item:T)",
    "b.put_list": b":mBox|0|.put_list|0|(self,items:List[T])",
    "b.put_c": b":mBox|0|.put_c|0|(self,item:T,c:C)",
    "m.put": b":mMap|0|.put|0|(self,key:K,value:V)",
    "m.set_value": b":mMap|0|.set_value|0|(self,value:V)",
    "m.__setitem__": b":mMap|0|.__setitem__|0|(self,key:K,value:V)",
    "g": b":dg|0|(item:T)",
}


@pytest.mark.parametrize("items, name, hint", [
    ({"b.put": b":C(3)"}, "b", b":YBox|0|[int|0|]"),
    ({"m.put": b":C('x', 2.5)"}, "m", b":YMap|0|[str|0|,float|0|]"),
    ({"m.set_value": b":C(1)"}, "m", b":YMap|0|[().Any,int|0|]"),
    ({"b.put": b":C(3, 4)"}, "b", None),  # an extra argument
    ({"b.put_list": b":C(3)"}, "b", None),  # List[T] is not T
    ({"g": b":C(3)"}, "g", None),  # a function
    ({"b.put_c": b":C(1, d)"}, "b", None),  # d is no C
    ({"b.put_c": b":C(1, c)"}, "b", b":YBox|0|[int|0|]"),
    ({"b.put": b":C(x)"}, "b", None),  # x is an int or a str: all Any
    ({"m[1:2]": b":tint|0|:"}, "m", None),  # a slice
    ({"m['k']": b":tfloat|0|:"}, "m", b":YMap|0|[str|0|,float|0|]"),
    ({"m[k][j]": b":tfloat|0|:", "self.m[k]": b"1"}, "m", None),
])
def test_bindings(box, items, name, hint):
    w = box
    for text, ib in METHODS.items():
        w.core.answers[text] = {w.single(ib, text.split(".")[0] == "b" and "Box|0|" or "Map|0|")}
    w.core.answers["m.__setitem__"] = w.core.answers["m.__setitem__"]
    w.core.answers["d"] = {w.single(b"D|0|:")}
    w.core.answers["c"] = {w.single(b"C|0|:")}
    w.core.answers["x"] = {w.single(b":tint|0|: 1"), w.single(b":tstr|0|: 's'")}
    s = w.scanner(**items)
    assert s.Scan(FAR) is ss.kFinishedScanning
    got = s.fDerivedInfoDict.get((w.mod, "f|0|"))
    assert (got.type_equivs.get(name) if got else None) == hint


def test_later_binding_replaces_and_typing_and_stub_lists(box):
    w = box
    s = w.scanner()
    ctx = w.ctx()
    method = w.single(METHODS["m.put"], "Map|0|")
    details = w.typing.details["Map|0|"]
    for args, hint in [([b":tint|0|:", b":tstr|0|:"], b":YMap|0|[int|0|,str|0|]"),
                       ([b":tstr|0|:", None], b":YMap|0|[str|0|,().Any]")]:
        assert s._ProcessSingleCalledTypevarMethod("m", details, method, args, ctx) is False
        assert s.fDerivedInfoDict[(w.mod, "f|0|")].type_equivs["m"] == hint
    w.loc_cache.typing = w.mod
    s._ProcessSingleCalledTypevarMethod("m", details, method, [b":tint|0|:", None], ctx)
    assert s.fDerivedInfoDict[(w.mod, "f|0|")].type_equivs["m"] == b":Y().Map|0|[int|0|,().Any]"
    # A method of a stub file reads the stub list of its class.
    stub = w.loc("box.pyi")
    w.core.answers["Map|0|"] = {w.single(b":cMap|0|()", "", stub)}
    assert s._MethodWithTypeVariable(w.single(METHODS["m.put"], "Map|0|"), ctx) is True
    assert s._MethodWithTypeVariable(w.single(METHODS["m.put"], "Map|0|", stub), ctx) is False
    details.fPyiOrderedTypeVars = ["K"]
    assert s._MethodWithTypeVariable(w.single(METHODS["m.put"], "Map|0|", stub), ctx) is True
    # Out of time before the arguments are looked at.
    assert s._ProcessSingleCalledTypevarMethod("m", details, method, [None, None],
                                               w.ctx(0.0)) is True
