"""Trees Python code can make: cyclic and very deep trees, foreign objects
in children lists, and a seeded fuzz of every Python form."""
import os
import random

import pytest

pytestmark = pytest.mark.native

from tarvtest import fuzz_call
from test_family import FAMILY

ROUNDS = int(os.environ.get("STMTNODES_FUZZ_ROUNDS", "4"))
# OverflowError: the node core's index arguments (GetChild(10 ** 30)).
EXPECT = (TypeError, ValueError, AttributeError, IndexError, AssertionError, RecursionError,
          OverflowError)


def test_cyclic_trees_raise_recursion_error(ti, node, leaf):
    # A tuple parameter whose nested list is the list itself.
    arglist = node(ti.CDefiningArglistNode, [])
    param = node(ti.CFunctionParameterDef, [leaf("("), arglist, leaf(")")])
    arglist.fChildren.append(param)
    with pytest.raises(RecursionError):
        ti.GetDefiningArgInfoList(arglist)
    # A name node that holds itself.
    name = node(ti.CNode, [])
    name.fChildren.append(name)
    with pytest.raises(RecursionError):
        ti._TextForImportName([name])
    with pytest.raises(RecursionError):
        ti._ProcessSingleModuleNameAs(name)
    arglist.fChildren.clear()
    name.fChildren.clear()


@pytest.mark.parametrize("depth", [100_000])
def test_deep_trees_raise_recursion_error(ti, node, leaf, depth):
    inner = leaf("a", ti.CNameLiteral)
    for _ in range(depth):
        inner = node(ti.CFunctionParameterDef, [leaf("("), inner, leaf(")")])
    with pytest.raises(RecursionError):
        ti.GetDefiningArgInfoList(inner)
    chain = leaf("x")
    for _ in range(depth):
        chain = node(ti.CNode, [chain])
    with pytest.raises(RecursionError):
        ti._TextForImportName([chain])
    # 1000 levels are fine: the guard counts levels, not nodes.
    shallow = leaf("a", ti.CNameLiteral)
    for _ in range(200):
        shallow = node(ti.CFunctionParameterDef, [leaf("("), shallow, leaf(")")])
    got = ti.GetDefiningArgInfoList(shallow)
    for _ in range(201):  # one list per tuple level, one for the name
        (got,) = got
    assert got.name.fText == "a"


def Pool(ti, node, rnd, classes):
    texts = ["a", "(", ")", ",", "*", "**", "=", ":", ":=", "as", "import", "from", "->", "/",
             "+=", "@", ".", None]
    leaves = [node(rnd.choice([ti.CNode, ti.CNameLiteral, ti.CKeywordLiteral]), None, t)
              for t in texts]
    values = leaves + [None, 0, 1.5, "x", b"y", (), [], object()]
    nodes = []
    for _ in range(60):
        cls = rnd.choice(classes)
        kids = rnd.choice([None, []] + [[rnd.choice(values + nodes) for _ in range(rnd.randrange(1, 10))]] * 4)
        n = node(cls, kids, rnd.choice([None, "a", ","]))
        nodes.append(n)
    return nodes, values


def test_fuzz_visible_forms(ti, node):
    # The statement classes (the expression classes have their own fuzz).
    classes = [getattr(ti, row[0]) for row in FAMILY]
    functions = [ti.GetUsedArgInfoList, ti.GetDefiningArgInfoList, ti._ProcessAsNamesList,
                 ti._ProcessSingleModuleNameAs, ti._TextForImportName, ti._GetMatchingChildToken]
    for seed in range(ROUNDS):
        rnd = random.Random(seed)
        nodes, values = Pool(ti, node, rnd, classes)
        everything = nodes + values
        for n in nodes:
            for name in dir(type(n)):
                attr = getattr(n, name)
                if name.startswith("__") or not callable(attr) or name == "_DoesChildTextMatch":
                    continue
                args = [rnd.choice(everything + [0, -1, 2, 10 ** 30, -10 ** 30])
                        for _ in range(rnd.choice([0, 0, 0, 1, 2]))]
                fuzz_call(attr, *args, expect=EXPECT)
        for fn in functions:
            for _ in range(40):
                args = [rnd.choice(everything + [[rnd.choice(everything)], "x"])
                        for _ in range(rnd.choice([1, 1, 2, 0, 3]))]
                fuzz_call(fn, *args, expect=EXPECT)


def test_exit_with_daemon_threads(exits_cleanly):
    exits_cleanly(r"""
import threading, stmtnodes_probe
from duvadera import treeinspect as ti
def Work():
    n = ti.CExprStmt()
    stmtnodes_probe.SetFields(n, [ti.CNode(), ti.CNode(), ti.CNode()], None, None)
    class Num(int):
        def __mul__(self, other):
            return Num(int(self) * int(other))
    while True:
        try:
            n.GetPostEqualsTestExpr(Num(-1))
            ti._TextForImportName([n] * 50)
        except Exception:
            pass
for _ in range(4):
    threading.Thread(target=Work, daemon=True).start()
""")


def test_text_comparison_that_changes_the_tree(ti, node, leaf):
    """A child text of a str subclass whose __eq__ empties the children list
    while the statement is searched for its "import" leaf."""
    class Text(str):
        def __eq__(self, other):
            holder.fChildren.clear()
            return False
        __hash__ = str.__hash__

    holder = node(ti.CFromImportStmt, [leaf(Text("from")), leaf("m"), leaf("import"), leaf("x")])
    assert ti._GetMatchingChildToken(holder, "import") == -1
    assert holder.fChildren == []
