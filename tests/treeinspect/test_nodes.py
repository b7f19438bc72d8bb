"""The node record and its child accessors, the class info, the expression
base, and Python subclasses that redefine the overridable slots."""
import pytest


@pytest.fixture
def xi(b, ti):
    """A node with the children [leaf x, inner node], and those two."""
    x = b.leaf("x")
    inner = b.node(ti.CNode, "a", "b")
    return b.node(ti.CNode, x, inner), x, inner


def test_fresh_node_is_a_leaf_with_nothing(ti):
    n = ti.CNode()
    assert (n.fChildren, n.fText, n.fContext, n.fClsInfo, n.fNextFree) == (None,) * 5
    assert (n.GetChildCount(), n.GetChildText(0), n.GetChild(0)) == (0, None, None)
    assert not n._DoesChildTextMatch("x") and not n._DoesChildTextMatch(None)


@pytest.mark.parametrize("i, text", [(0, "x"), (1, None), (2, None), (-1, None), (-2, "x")])
def test_child_text_by_index(xi, probe, i, text):
    assert xi[0].GetChildText(i) == text
    assert probe.InlineChildText(xi[0], i) == text


def test_child_reads_and_matches(xi):
    node, x, inner = xi
    for read in (node.GetChildText, node.GetChild):
        with pytest.raises(IndexError):
            read(-3)
    assert (node.GetChild(-1), node.GetChild(0), node.GetChild(5)) == (inner, x, None)
    assert node._DoesChildTextMatch("x") and not node._DoesChildTextMatch("X")
    assert node._DoesChildTextMatch(None)  # the inner child's text is None


@pytest.mark.native
def test_empty_list_none_child_and_non_node_child(b, ti, probe):
    empty = b.node(ti.CNode)
    assert (empty.GetChildCount(), probe.InlineChildCount(empty), empty.GetChildText(0)) == (0, 0, None)
    with pytest.raises(IndexError):
        empty.GetChildText(-1)
    holes = b.node(ti.CNode, None, 5)
    assert holes.GetChild(0) is None
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'fText'"):
        holes.GetChildText(0)
    with pytest.raises(AttributeError, match="fText"):
        holes._DoesChildTextMatch("x")
    with pytest.raises(TypeError, match="Cannot convert int to duvadera.treeinspect.CNode"):
        holes.GetChild(1)


def test_argument_conversions(xi):
    node = xi[0]
    assert node.GetChild(1.7) is xi[2]  # the C-integer conversion truncates
    with pytest.raises(TypeError):
        node.GetChildText(1.0)  # the index conversion refuses floats
    with pytest.raises(TypeError, match="an integer is required"):
        node.GetChild("1")
    with pytest.raises(OverflowError, match="value too large to convert to int"):
        node.GetChild(2 ** 40)
    with pytest.raises(TypeError, match=r"incorrect type \(expected str, got bytes\)"):
        node._DoesChildTextMatch(b"x")
    with pytest.raises(TypeError):
        node.GetChildCount(1)
    assert node.GetChildText(child_i=0) == "x"


def test_fields_are_read_only(xi):
    with pytest.raises(AttributeError):
        xi[0].fText = "y"


def test_state_name_and_repr(ti):
    class Mine(ti.CNode):
        pass
    assert repr(ti.CNode()) == "<class 'duvadera.treeinspect.CNode'>: CNode"
    assert Mine().GetStateName() == "Mine"
    unnamed = ti.CNode(ti.CNodeClassInfo(ti.CNode, 7, None))
    assert unnamed.GetStateName() is None and repr(unnamed).endswith(": None")


def test_class_info_constructor(ti):
    assert ti.CNode(cls_info=ti.CNodeClassInfo(ti.CNode, 2.7, "N")).fClsInfo is not None
    with pytest.raises(TypeError, match="an integer is required"):
        ti.CNodeClassInfo(ti.CNode, "1", "N")
    with pytest.raises(TypeError, match="Expected unicode, got bytes"):
        ti.CNodeClassInfo(ti.CNode, 1, b"N")
    with pytest.raises(TypeError, match="Cannot convert int to duvadera.treeinspect.CNodeClassInfo"):
        ti.CNode(3)
    for bad in ((None, None), ()):
        with pytest.raises(TypeError):
            (ti.CNode if bad else ti.CNodeClassInfo)(*bad)


def test_expression_base_has_no_sub_expressions(t3):
    for source in ("x", "f(x)", "a + b"):
        e = t3.Expr(source)
        assert e.GetSubExprCount() == 0 and e.GetSubExpr(0) is None and e.GetSubExpr(-9) is None


def test_overrides_answer_native_callers_once_each(b, ti):
    """Redefinitions reach the native callers through the table: the atom's
    count asks its middle node; the Python form calls its own slot only."""
    calls = []

    class Two(ti.CExpression):
        def GetSubExprCount(self):
            calls.append("count")
            return 2

    atom = b.node(ti.CAtom, "(", b.node(Two, "a", ",", "b"), ")")
    assert atom.GetSubExprCount() == 2 and calls == ["count"]
    calls.clear()
    assert Two().GetSubExprCount() == 2 and calls == ["count"]
    assert ti.CExpression.GetSubExprCount(Two()) == 0  # the native slot itself


# Each row: a node class redefining one slot, the module function that reaches
# the slot natively, and the conversion error for a wrong result.
@pytest.mark.native
@pytest.mark.parametrize("slot, value, reach, error", [
    ("GetChildCount", 1.5, "end", "'float' object cannot be interpreted as an integer"),
    ("GetChildText", 5, "parens", "Expected unicode, got int"),
    ("GetChild", "x", "parens2", "Cannot convert str to duvadera.treeinspect.CNode"),
    ("GetSubExpr", "x", "atom", "Cannot convert str to duvadera.treeinspect.CExpression"),
    ("GetSubExprCount", "2", "atomcount", "an integer is required"),
    ("GetSubExprCount", 2 ** 40, "atomcount", "value too large to convert to int"),
])
def test_override_results_are_converted(b, ti, slot, value, reach, error):
    base = ti.CExpression if slot.startswith("GetSub") else ti.CAtom
    bad = type("Bad", (base,), {slot: lambda self, *a: value})
    if reach == "end":
        call = lambda: ti.GetTokenEndIndex(bad())  # noqa: E731
    elif reach.startswith("parens"):
        atom = b.node(bad, "(", b.leaf("x"), ")")
        call = lambda: ti.DropSimpleParens(atom)  # noqa: E731
    else:
        atom = b.node(ti.CAtom, "[", b.node(bad, "a", ",", "b"), "]")
        call = (lambda: atom.GetSubExpr(1)) if reach == "atom" else atom.GetSubExprCount
    with pytest.raises((TypeError, OverflowError), match=error):
        call()


def test_overrides_of_truth_and_name_slots(b, ti):
    """IsTuple asks _DoesChildTextMatch and takes its truth value; the
    representation asks GetStateName and prints whatever it answers."""
    class Says(ti.CTestListStarExpr):
        def _DoesChildTextMatch(self, text):
            return [text]

        def GetStateName(self):
            return 42

    says = b.node(Says, "a", "b")
    assert says.IsTuple() is True and repr(says).endswith(": 42")
    assert ti.CNode._DoesChildTextMatch(says, ",") is False
    with pytest.raises(TypeError):
        type("Sub", (ti.CPower,), {})  # CPower and CNamedExpr admit no subclasses
    with pytest.raises(TypeError):
        type("Sub", (ti.CNamedExpr,), {})
