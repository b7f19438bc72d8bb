"""Parameter lists of def and lambda as argument records."""
import pytest

from harness import Rec, Src
from tarvtest import python_ok

_ = None
# source, grammar, records as (prefix, name, value, type_expr); lists nest
CASES = [
    ("def f():", "3.8", []),
    ("def f(a):", "3.8", [(_, "a", _, _)]),
    ("def f(a: int):", "3.8", [(_, "a", _, "int")]),
    ("def f(a, b=1, *args, c: str = 'x', **kw):", "3.8",
     [(_, "a", _, _), (_, "b", "1", _), ("*", "args", _, _), (_, "c", "'x'", "str"),
      ("**", "kw", _, _)]),
    ("def f(a, /, b):", "3.8", [(_, "a", _, _), (_, "b", _, _)]),
    ("def f(a, *, b):", "3.8", [(_, "a", _, _), ("*", _, _, _), (_, "b", _, _)]),
    ("def f(*args: int):", "3.8", [("*", "args", _, "int")]),
    ("def f(a, b,):", "3.8", [(_, "a", _, _), (_, "b", _, _)]),
    ("def f(a=b, c: d = e):", "3.8", [(_, "a", "b", _), (_, "c", "e", "d")]),
    ("def f(a, (b, c)):", "2.7", [(_, "a", _, _), [(_, "b", _, _), (_, "c", _, _)]]),
    ("def f((a, b)):", "2.7", [[(_, "a", _, _), (_, "b", _, _)]]),
    ("def f(((a, b), c)):", "2.7", [[[(_, "a", _, _), (_, "b", _, _)], (_, "c", _, _)]]),
    ("def f((a,)):", "2.7", [[(_, "a", _, _)]]),
    ("def f((a, b)=(1, 2), *args):", "2.7",
     [[(_, "a", _, _), (_, "b", _, _)], ("*", "args", _, _)]),
    ("lambda x: x", "3.8", [(_, "x", _, _)]),
    ("lambda *a, **k: 0", "3.8", [("*", "a", _, _), ("**", "k", _, _)]),
    ("lambda a, b=1: 0", "2.7", [(_, "a", _, _), (_, "b", "1", _)]),
]


def ParamsOf(stmt):
    if stmt.GetStateName() == "funcdef":
        return stmt.GetParameters()
    return stmt.GetChild(1)  # the lambda's parameters


@pytest.mark.parametrize("text, grammar, records", CASES, ids=[f"{c[1]}:{c[0]}" for c in CASES])
def test_defining_arg_info_list(ti, sp, parsers, text, grammar, records):
    params = ParamsOf(parsers[grammar].parse(text))
    assert Rec(ti.GetDefiningArgInfoList(params), sp) == records
    assert Rec(ti.GetDefiningArgInfoList(node=params), sp) == records


@pytest.mark.native
def test_parameter_node_accessors(ti, sp, p38, p27, leaf):
    ann = p38.parse("def f(a: int):").GetParameters().GetChild(1)
    assert isinstance(ann, ti.CFunctionParameterDef)
    assert (ann.GetNestedListNode(), Src(ann.GetName()), Src(ann.GetTypeExpr())) == (None, "a", "int")
    nested = p27.parse("def f((a, b)):").GetParameters().GetChild(1)
    assert Src(nested.GetNestedListNode()) == "a , b" and nested.GetName() is None
    assert nested.GetTypeExpr() is None
    assert sp.Slot("CFunctionParameterDef", "GetName", ann) is ann.GetName()
    # A lone name leaf is accepted directly; a leaf counts no children.
    a = leaf("a", ti.CNameLiteral)
    assert Rec(ti.GetDefiningArgInfoList(a), sp) == [(_, "a", _, _)]
    bare = ti.CFunctionParameterDef()
    assert (bare.GetNestedListNode(), bare.GetName(), bare.GetTypeExpr()) == (None, None, None)


@pytest.mark.native
def test_parameter_list_failures(ti, node, leaf):
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len()"):
        ti.GetDefiningArgInfoList(ti.CParametersNode())
    with pytest.raises(AttributeError, match="'fText'"):
        ti.GetDefiningArgInfoList(node(ti.CDefiningArglistNode, [leaf("a", ti.CNameLiteral), None]))
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        ti.GetDefiningArgInfoList(3)


# Assertion checks: with assertions on they raise; under -O the Part's results.
ASSERTIONS = r"""
import sys, stmtnodes_probe as sp
from duvadera import treeinspect as ti
def Check(cond, what):
    if not cond: raise SystemExit("failed: " + what)
def Make(cls, children=None, text=None):
    n = cls(); sp.SetFields(n, children, text, None); return n
def Outcome(fn, *args):
    try:
        return "ok", fn(*args)
    except Exception as e:
        return type(e).__name__, e
optimized = sys.flags.optimize > 0
odd = Make(ti.CNode, None, "x")
kind, got = Outcome(ti.GetDefiningArgInfoList, odd)
if optimized:
    Check(kind == "ok" and len(got) == 1 and got[0].name is odd, "odd node under -O")
else:
    Check(kind == "AssertionError" and got.args == ((odd, "x"),), "odd node: %r" % (got,))
kind, got = Outcome(ti.GetDefiningArgInfoList, None)
if optimized:
    Check(kind == "ok" and len(got) == 1 and got[0].name is None, "None under -O")
else:
    Check(kind == "AttributeError" and "'fText'" in str(got), "None: %r" % (got,))
lst = Make(ti.CDefiningArglistNode, [Make(ti.CNameLiteral, None, "a"), Make(ti.CNode, None, "?"),
                                     Make(ti.CNode, None, ")")])
kind, got = Outcome(ti.GetDefiningArgInfoList, lst)
if optimized:
    Check(kind == "ok" and [r.name.fText for r in got] == ["a"], "odd child under -O")
else:
    Check(kind == "AssertionError" and str(got) == (
        "Text is not ( or ): text = '?', type(child) = <class 'duvadera.treeinspect.CNode'>"),
        "odd child: %r" % (got,))
print("ok")
"""


@pytest.mark.native
@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["asserts", "optimized"])
def test_assertion_checks(flags):
    assert python_ok(ASSERTIONS, *flags).strip().endswith("ok")
