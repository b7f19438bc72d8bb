"""Call arguments: the argument nodes' accessors, GetUsedArgInfoList over
every form under both grammars, and the CArgInfo record."""
import pickle

import pytest

from harness import Rec, Src

ARG = "the argument node"


def CallArgs(p, text):
    """The node between the parentheses of the call `text`, as the walker
    hands it to GetUsedArgInfoList."""
    stmt = p.parse(text)
    trailer = stmt.fChildren[-1] if stmt.GetStateName() in ("power", "atom_expr") else None
    if stmt.GetStateName() == "classdef":
        return stmt.GetChild(3)
    return trailer.GetChild(1)


# call, grammars, (class of the node passed, records as (prefix, name, value))
CASES = [
    ("f(a)", "both", "CNameLiteral", [(None, None, "a")]),
    ("f(a, b)", "both", "CUsedArglistNode", [(None, None, "a"), (None, None, "b")]),
    ("f(a,)", "both", "CUsedArglistNode", [(None, None, "a")]),
    ("f(k=v)", "both", "CSingleUsedArgumentNode", [(None, "k", "v")]),
    ("f(a, k=v)", "both", "CUsedArglistNode", [(None, None, "a"), (None, "k", "v")]),
    ("f(*x)", "3.8", "CSingleUsedArgumentNode", [("*", None, "* x")]),
    ("f(**x)", "3.8", "CSingleUsedArgumentNode", [("**", None, "** x")]),
    ("f(a, *x, **y)", "3.8", "CUsedArglistNode",
     [(None, None, "a"), ("*", None, "* x"), ("**", None, "** y")]),
    ("f(*x)", "2.7", "CUsedArglistNode", [("*", None, "x")]),
    ("f(a, *x, **y)", "2.7", "CUsedArglistNode",
     [(None, None, "a"), ("*", None, "x"), ("**", None, "y")]),
    ("f(e for t in s)", "both", "CSingleUsedArgumentNode", [(None, None, "e for t in s")]),
    ("f(a, e for t in s)", "both", "CUsedArglistNode",
     [(None, None, "a"), (None, None, "e for t in s")]),
    ("f((e for t in s))", "both", "CAtom", [(None, None, "( e for t in s )")]),
    ("f(x := 1)", "3.8", "CSingleUsedArgumentNode", [(None, None, "x := 1")]),
    ("class C(A, B): pass", "2.7", "CTestListStarExpr", [(None, None, "A"), (None, None, "B")]),
    ("class C(A, B): pass", "3.8", "CUsedArglistNode", [(None, None, "A"), (None, None, "B")]),
]


def Expand(cases):
    for call, grammars, cls, recs in cases:
        for g in (("3.8", "2.7") if grammars == "both" else (grammars,)):
            yield pytest.param(call, g, cls, recs, id=f"{g}:{call}")


@pytest.mark.parametrize("call, grammar, cls, records", list(Expand(CASES)))
def test_used_arg_info_list(ti, sp, parsers, call, grammar, cls, records):
    args = CallArgs(parsers[grammar], call)
    assert type(args).__name__ == cls
    got = [Rec(r, sp)[:3] for r in ti.GetUsedArgInfoList(args)]
    assert got == records
    assert [Rec(r, sp)[:3] for r in ti.GetUsedArgInfoList(node=args)] == records
    # A value that is "the argument node" is the node itself, not a copy.
    for r in ti.GetUsedArgInfoList(args):
        if isinstance(args, ti.CSingleUsedArgumentNode) and r.name is None:
            assert r.value is args


# argument text (3.8), GetPrefix, GetName, GetValue ("self" for the node),
# IsUnparenthesizedGenExpr, GetNameAssigned, GetNamedRightHandExpression
ACCESSORS = [
    ("k=v", None, "k", "v", False, None, None),
    ("k := v", None, None, "self", False, "k", "v"),
    ("*x", "*", None, "self", False, None, None),
    ("**x", "**", None, "self", False, None, None),
    ("e for t in s", None, None, "self", True, None, None),
]


@pytest.mark.native
@pytest.mark.parametrize("arg, prefix, name, value, genexp, assigned, rhs", ACCESSORS,
                         ids=[r[0] for r in ACCESSORS])
def test_argument_node_accessors(ti, sp, p38, arg, prefix, name, value, genexp, assigned, rhs):
    node = CallArgs(p38, f"f({arg})")
    assert isinstance(node, ti.CSingleUsedArgumentNode)
    assert node.GetPrefix() == prefix
    assert Src(node.GetName()) == name
    assert (node.GetValue() is node) if value == "self" else Src(node.GetValue()) == value
    assert node.IsUnparenthesizedGenExpr() is genexp
    assert Src(node.GetNameAssigned()) == assigned
    assert Src(node.GetNamedRightHandExpression()) == rhs
    for slot, want in [("GetPrefix", node.GetPrefix()), ("GetValue", node.GetValue()),
                       ("IsUnparenthesizedGenExpr", genexp)]:
        assert sp.Slot("CSingleUsedArgumentNode", slot, node) == want


@pytest.mark.native
def test_odd_argument_lists(ti, sp, node, leaf):
    assert [Rec(r, sp) for r in ti.GetUsedArgInfoList(None)] == [(None, None, None, None)]
    assert ti.GetUsedArgInfoList(node(ti.CUsedArglistNode, [])) == []
    # Only the last record is tested for a value; a comma appends whatever it has.
    lst = node(ti.CUsedArglistNode, [leaf(","), leaf("*"), leaf(",")])
    assert [Rec(r, sp) for r in ti.GetUsedArgInfoList(lst)] == [(None,) * 4, ("*", None, None, None)]
    with pytest.raises(TypeError, match="'NoneType' object is not iterable"):
        ti.GetUsedArgInfoList(node(ti.CUsedArglistNode))
    with pytest.raises(AttributeError, match="no attribute 'fText'"):
        ti.GetUsedArgInfoList(node(ti.CUsedArglistNode, [leaf("a"), None]))
    with pytest.raises(TypeError, match="Cannot convert int to duvadera.treeinspect.CNode"):
        ti.GetUsedArgInfoList(node(ti.CUsedArglistNode, [leaf("a"), 5]))
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        ti.GetUsedArgInfoList("f(a)")
    with pytest.raises(TypeError):
        ti.GetUsedArgInfoList()
    with pytest.raises(TypeError):
        ti.GetUsedArgInfoList(None, None)


@pytest.mark.native
def test_arg_info_record(ti, leaf):
    rec = ti.CArgInfo()
    assert (rec.name, rec.value, rec.prefix, rec.type_expr) == (None,) * 4
    a = leaf("a")
    rec.name, rec.value, rec.type_expr, rec.prefix = a, a, a, "*"
    assert (rec.name, rec.value, rec.type_expr, rec.prefix) == (a, a, a, "*")

    class Text(str):
        pass
    for field, bad, msg in [
            ("name", 1, "Cannot convert int to duvadera.treeinspect.CNode"),
            ("value", "a", "Cannot convert str to duvadera.treeinspect.CNode"),
            ("type_expr", ti.CArgInfo(), "Cannot convert duvadera.treeinspect.CArgInfo to duvadera.treeinspect.CNode"),
            ("prefix", Text("*"), "Expected unicode, got Text"),
            ("prefix", b"*", "Expected unicode, got bytes")]:
        with pytest.raises(TypeError, match=msg):
            setattr(rec, field, bad)
        assert getattr(rec, field) is not bad
    del rec.value, rec.prefix
    assert (rec.value, rec.prefix) == (None, None)


@pytest.mark.native
def test_arg_info_pickling(ti, sp):
    rec = ti.CArgInfo()
    rec.prefix = "**"
    back = pickle.loads(pickle.dumps(rec))
    assert type(back) is ti.CArgInfo and sp.ArgInfo(back) == ("**", None, None, None)
    # A crafted state (fields in name order: name, prefix, type_expr, value)
    # cannot smuggle a wrong type into a field.
    fn, (cls, checksum, state) = rec.__reduce__()
    assert state == (None, "**", None, None)
    for crafted in [(1, None, None, None), (None, b"*", None, None), (None, None, "x", None),
                    (None, None, None, ti.CArgInfo())]:
        with pytest.raises(TypeError):
            fn(cls, checksum, crafted)
    asname = ti.CAsName()
    fn, (cls, checksum, state) = asname.__reduce__()
    assert sp.AsName(pickle.loads(pickle.dumps(asname))) == (None, None)
    with pytest.raises(TypeError, match="Expected unicode, got int"):
        fn(cls, checksum, (None, 5))
