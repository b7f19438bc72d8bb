"""The instance record of a class."""
import pytest

from duvadera import scoperecord as sr, scopesweeper as ss
from tarvbase import location

pytestmark = pytest.mark.native

LOC = location.CreateFromName("/x/m.py")


def Record(scope, ibytes=b"", mtime=5.0, incomplete=False, te=None, inst=None):
    r = sr.CScopeRecord(sr.CScopeRecordKey(LOC, scope, ":p", LOC, scope), ibytes, mtime,
                        incomplete)
    r.type_equivs = te or {}
    r.inst_type_equivs = inst
    return r


@pytest.mark.parametrize("scope, entry", [
    ("Outer.Inner", b":n;:sOuter :y().Type[Outer.Inner]"),
    ("Solo", b":n;:s :y().Type[Solo]"),
])
def test_class_entry_and_empty_method_list(scope, entry):
    cls = Record(scope, b":c" + scope.encode() + b"(B)", te={"x": b"int"})
    inst = ss.CreateClassInstInfo(cls, [], ":p")
    assert inst.key.for_scope == scope + ":" and inst.key.scanned_scope == scope + ":"
    assert inst.scope_ibytes == b":i" + scope.encode() + b"(B)"
    assert inst.inst_type_equivs == {"__class__": entry}
    assert inst.type_equivs["x"]
    assert inst.scope_seen_dict == {(LOC, scope): 5.0}
    assert inst.merged_keys == frozenset({inst.key, cls.key})
    assert not inst.incomplete


def test_methods_merge_sorted_and_incomplete():
    cls = Record("C", b":cC()")
    m2 = Record("C.b", mtime=6.0, inst={"a": b":sC.b str"}, incomplete=True)
    m1 = Record("C.a", mtime=7.0, inst={"a": b":sC.a int"})
    methods = [m2, m1]
    inst = ss.CreateClassInstInfo(cls, methods, scan_name=":p")
    assert methods == [m1, m2]  # sorted in place by scope name
    assert inst.inst_type_equivs["a"] == b":sC.a int;:sC.b str"
    assert inst.incomplete
    assert inst.scope_seen_dict == {(LOC, "C"): 5.0, (LOC, "C.a"): 7.0, (LOC, "C.b"): 6.0}
    assert cls.inst_type_equivs is None and m1.inst_type_equivs == {"a": b":sC.a int"}
    assert ss._MethodInfoSortKey(m1) == "C.a"


def test_errors():
    cls = Record("C", b":cC()")
    with pytest.raises(TypeError):
        ss.CreateClassInstInfo(cls, (), ":p")
    with pytest.raises(TypeError):
        ss.CreateClassInstInfo(cls, [object()], ":p")
    with pytest.raises(AttributeError):
        ss.CreateClassInstInfo(cls, [None], ":p")
    with pytest.raises(TypeError):
        ss.CreateClassInstInfo(cls, [])
