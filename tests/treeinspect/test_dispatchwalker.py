"""The dispatch walker: visits chosen by exact node class, pruning, the node
stack, the limits and resets it shares with the name walker; and the Walk
slot both walkers offer importers."""
import textwrap

import pytest

from duvadera import logicalstmt
from duvadera import treeinspect as ti

from tarvtest import assert_exit, run_python

import stmtnodes_probe as sp
import treeinspect_probe as probe


def Node(cls=ti.CNode, children=None, text=None, context=0):
    n = cls()
    sp.SetFields(n, children, text, context)
    return n


def Logical(src="x"):
    logical, = [l for l in logicalstmt.LogicalsForText(src + "\n", 1)]
    return logical


def Tree():
    """root(stmt(a, b), c): an expression statement, two names and a number."""
    a, b = Node(ti.CNameLiteral, text="a"), Node(ti.CNameLiteral, text="b")
    stmt = Node(ti.CExprStmt, [a, Node(text="="), b])
    return Node(ti.CNode, [stmt, Node(ti.CNumberLiteral, text="1")])


@pytest.mark.parametrize("entries, visited", [
    # The False object prunes without a call.
    ({ti.CNameLiteral: False}, ["CNode", "CExprStmt", "=", "1"]),
    # A function's false result keeps the children unvisited.
    ({ti.CExprStmt: 0}, ["CNode", "CExprStmt", "1"]),
    ({ti.CExprStmt: 1}, ["CNode", "CExprStmt", "a", "=", "b", "1"]),
    # An entry for a base class does not apply to a subclass.
    ({ti.CStmt: False, ti.CExpression: False}, ["CNode", "CExprStmt", "a", "=", "b", "1"]),
    # None: the children, no call.
    ({ti.CExprStmt: None}, ["CNode", "a", "=", "b", "1"]),
])
def test_entries(entries, visited):
    seen = []

    def Visit(result):
        return lambda walker, node: seen.append(node.fText or type(node).__name__) or result

    table = {cls: Visit(True) for cls in (ti.CNode, ti.CExprStmt, ti.CNameLiteral,
                                          ti.CNumberLiteral)}
    table.update({cls: e if e is None or e is False else Visit(e) for cls, e in entries.items()})
    ti.CDispatchWalker(table).Walk(Tree(), Logical(), False)
    assert seen == visited


def test_visit_function_sees_the_node_stack():
    stacks = []

    def Visit(walker, node):
        # The stack is no attribute: pickling shows the fields.
        state = walker.__reduce__()[1][2]
        stacks.append([n.fText or type(n).__name__ for n in state[4]])
        return True

    tree = Tree()
    walker = ti.CDispatchWalker({ti.CNameLiteral: Visit})
    walker.Walk(tree, Logical(), False)
    assert stacks == [["CNode", "CExprStmt", "a"], ["CNode", "CExprStmt", "b"]]
    state = walker.__reduce__()[1][2]
    # _fDispatchDict, _fLogical, _fMaxRecurseCount, _fMaxVisits, _fNodeStack,
    # _fRecurseCount, _fVisitCount: idle again.
    assert state[1:] == (None, 40, 10000, [], 0, 0)


def Chain(depth):
    node = Node(ti.CNameLiteral, text="deep")
    for _ in range(depth - 1):
        node = Node(children=[node])
    return node


def Wide(visits):
    return Node(children=[Node(ti.CNameLiteral, text="n") for _ in range(visits - 1)])


@pytest.mark.parametrize("tree, message", [
    (Wide(10000), None),
    (Wide(10001), "Maximum number of calls to _VisitNode exceeded"),
    (Chain(40), None),
    (Chain(41), "Maximum recurse count in _VisitNode exceeded"),
], ids=["visits-at", "visits-over", "depth-at", "depth-over"])
def test_limits(capsys, tree, message):
    # Without entries every node is visited once: the limits show it.
    walker = ti.CDispatchWalker({})
    assert walker.Walk(tree, Logical(), False) is None
    out = capsys.readouterr().out
    assert out == ("RuntimeError raised in CNodeWalker.Walk: RuntimeError('%s')\n" % message
                   if message else "")
    assert walker.__reduce__()[1][2][1:] == (None, 40, 10000, [], 0, 0)
    names = []
    ti.CDispatchWalker({ti.CNameLiteral: lambda w, n: names.append(n)}).Walk(
        Chain(3), Logical(), False)
    assert len(names) == 1


@pytest.mark.native
def test_visit_errors(capsys):
    def Runtime(walker, node):
        raise RuntimeError("from a visit")

    def Other(walker, node):
        raise KeyError("k")

    def Nested(walker, node):
        walker.Walk(node, Logical(), False)

    logical = Logical()
    assert ti.CDispatchWalker({ti.CNode: Runtime}).Walk(Node(), logical, False) is None
    assert "RuntimeError('from a visit')" in capsys.readouterr().out
    walker = ti.CDispatchWalker({ti.CNode: Other})
    with pytest.raises(KeyError):
        walker.Walk(Node(), logical, False)
    assert walker.__reduce__()[1][2][1:] == (None, 40, 10000, [], 0, 0)
    with pytest.raises(ValueError, match="Only one logical may be walked at a time"):
        ti.CDispatchWalker({ti.CNode: Nested}).Walk(Node(), logical, False)
    with pytest.raises(TypeError, match="not callable"):
        ti.CDispatchWalker({ti.CNode: 5}).Walk(Node(), logical, False)
    with pytest.raises(AttributeError):
        ti.CDispatchWalker(None).Walk(Node(), logical, False)
    with pytest.raises(AttributeError):
        ti.CDispatchWalker({}).Walk(None, logical, False)
    with pytest.raises(TypeError, match="Expected dict, got list"):
        ti.CDispatchWalker([])
    with pytest.raises(TypeError):
        ti.CDispatchWalker()
    with pytest.raises(TypeError):
        ti.CDispatchWalker({}).Walk(Node(), logical)
    with pytest.raises(TypeError):
        ti.CDispatchWalker({}).Walk(Node(), "not a statement", False)


def test_node_stack_checked_after_each_visit():
    # A visit function that pushes onto the stack (reached through the pickled
    # state, the only way Python code sees it) fails the check when
    # assertions are on; the walk is reset either way.
    code = """
        import stmtnodes_probe as sp
        from duvadera import logicalstmt, treeinspect as ti
        logical, = logicalstmt.LogicalsForText("x\\n", 1)
        def Visit(walker, node):
            walker.__reduce__()[1][2][4].append(None)
            return True
        leaf = ti.CNode()
        sp.SetFields(leaf, None, "x", 0)
        walker = ti.CDispatchWalker({ti.CNode: Visit})
        try:
            walker.Walk(leaf, logical, False)
            print("nothing", walker.__reduce__()[1][2][4])
        except AssertionError:
            print("assertion", walker.__reduce__()[1][2][4])
    """
    assert assert_exit(run_python(code)).split() == ["assertion", "[]"]
    assert assert_exit(run_python(code, "-O")).split() == ["nothing", "[]"]


def test_walk_through_the_table_calls_a_python_override():
    calls = []

    class Dispatch(ti.CDispatchWalker):
        def Walk(self, node, logical, first_in_def):
            calls.append(("dispatch", first_in_def))

    class Names(ti.CNodeWalker):
        def Walk(self, node, logical):
            calls.append(("names", node.fText))

    logical = Logical()
    probe.DispatchWalkerWalk(Dispatch({}), Node(), logical, True)
    probe.NodeWalkerWalk(Names((3, 11)), Node(ti.CNameLiteral, text="n"), logical)
    assert calls == [("dispatch", True), ("names", "n")]
    # Native instances walk natively.
    probe.NodeWalkerWalk(ti.CNodeWalker((3, 11)), Node(ti.CNameLiteral, text="n"), logical)
    assert logical.fTypeEquivs == [(b"n", b":g")]
    with pytest.raises(TypeError, match="Cannot convert"):
        probe.NodeWalkerWalk(ti.CNodeWalker((3, 11)), Node(), "not a statement")


def test_exit_with_daemon_threads_in_visit_functions(exits_cleanly):
    exits_cleanly(textwrap.dedent("""
        import threading
        from duvadera import logicalstmt, treeinspect as ti

        def Run():
            an = ti.CPGenAnalyzerImpl((3, 11))
            while True:
                logical, = logicalstmt.LogicalsForText("x = [f(a) for a in b]\\n", 1)
                node = an.ParseToNode(logical, False)
                walker = ti.CDispatchWalker({ti.CNameLiteral: lambda w, n: [0] * 100})
                walker.Walk(node, logical, False)
                an._fNodeWalker.Walk(node, logical)

        for _ in range(4):
            threading.Thread(target=Run, daemon=True).start()
    """))
