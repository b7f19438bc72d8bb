"""The cross-class expression tests (tuple, set and generator displays, tuple
expansion, token end positions) and the instance-name constants."""
import pytest

from tarvtest import python_ok


@pytest.mark.parametrize("source, is_tuple", [
    ("()", True), ("(a,)", True), ("(a, b)", True), ("((a, b))", True), ("a, b", True),
    ("(a)", False), ("((a))", False), ("[a, b]", False), ("{a, b}", False),
    ("(x for x in y)", False), ("(yield a)", False), ("a", False),
])
def test_tuple_literals(t3, ti, probe, source, is_tuple):
    node = t3.Expr(source)
    assert ti.IsTupleLiteralNode(node) is is_tuple
    assert probe.IsTupleLiteralNodeEntry(node) == int(is_tuple)


@pytest.mark.native
def test_tuple_literal_edges(ti, b):
    assert ti.IsTupleLiteralNode(None) is False
    odd = b.node(ti.CAtom, "(", b.leaf("a"), b.leaf("b"), ")")
    with pytest.raises(AssertionError):
        ti.IsTupleLiteralNode(odd)
    holed = b.node(ti.CTestListStarExpr, b.leaf("a"), None, ",")
    with pytest.raises(AttributeError, match="fText"):
        ti.IsTupleLiteralNode(holed)
    assert ti.IsTupleLiteralNode(b.node(ti.CTestListStarExpr)) is False
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        ti.IsTupleLiteralNode(1)


def test_odd_atom_is_a_tuple_without_assertions():
    out = python_ok("""
        import sys
        sys.path.insert(0, sys.argv[1])
        from treeparse import Builder
        from treeparse import ti
        b = Builder()
        print(ti.IsTupleLiteralNode(b.node(ti.CAtom, "(", b.leaf("a"), b.leaf("b"), ")")))
    """, "-O", args=[__import__("os").path.dirname(__file__)])
    assert out == "True\n"


@pytest.mark.parametrize("source, items", [
    ("()", []), ("(a, b)", ["a", "b"]), ("((a, b))", ["a", "b"]), ("(x for x in y)", []),
    ("(a)", None), ("[a, b]", None), ("a, b", None), ("a", None), ("(a,)", ["a"]),
])
def test_expand_seq_literal(t3, probe, source, items):
    got = probe.ExpandSeqLiteral(t3.Expr(source))
    assert (None if got is None else [n.fText for n in got]) == items


def test_expand_seq_literal_keeps_a_non_list_middle(ti, b, probe):
    middle = b.node(ti.CNode, "x", "y")
    atom = b.node(ti.CAtom, "(", middle, ")", b.leaf("extra"))  # four children: not dropped
    assert probe.ExpandSeqLiteral(atom) == [middle]
    assert probe.ExpandSeqLiteral(None) is None


@pytest.mark.parametrize("source, is_set", [
    ("{x}", True), ("{1, 2}", True), ("{x for x in y}", True),
    ("{}", False), ("{1: 2}", False), ("{k: v for k, v in d}", False), ("[x]", False),
    ("{**a}", False), ("{**a, **b}", False), ("{*a}", True), ("{*a, b}", True),
])
def test_set_literals(t3, ti, source, is_set):
    assert ti.IsSetLiteral(t3.Expr(source)) is is_set


@pytest.mark.parametrize("version", ["3.8", "2.7"])
@pytest.mark.parametrize("source, is_gen", [
    ("(x for x in y)", True), ("(x for x in y if c)", True), ("((x) for x in y)", True),
    ("()", False), ("(x)", False), ("(a, b)", False), ("(a,)", False), ("(yield)", False),
    ("[x for x in y]", False), ("{x for x in y}", False),
])
def test_generator_expressions(trees, ti, version, source, is_gen):
    assert ti.IsGenExpression(trees[version].Expr(source)) is is_gen


def test_set_and_generator_edges(ti, b):
    with pytest.raises(AttributeError, match="GetInitialBracket"):
        ti.IsSetLiteral(None)
    with pytest.raises(AttributeError, match="fChildren"):
        ti.IsGenExpression(None)
    for test in (ti.IsSetLiteral, ti.IsGenExpression):
        with pytest.raises(TypeError, match="expected duvadera.treeinspect.CAtom, got"):
            test(ti.CNode())
    with pytest.raises(ValueError, match="Atom node with no children"):
        ti.IsSetLiteral(b.node(ti.CAtom))
    with pytest.raises(TypeError, match="no len"):
        ti.IsGenExpression(ti.CAtom())


@pytest.mark.native
def test_token_end_index(t3, ti, b):
    assert ti.GetTokenEndIndex(b.leaf("x", context=4)) == 5
    e = t3.Expr("f(a, [b, (c)])")
    assert ti.GetTokenEndIndex(e) == 12
    deep = b.leaf("x", context=9)
    for _ in range(200):
        deep = b.node(ti.CNode, b.leaf("y"), deep)
    assert ti.GetTokenEndIndex(deep) == 10
    for context in ((3, 4), None, 1.5):
        with pytest.raises(TypeError):
            ti.GetTokenEndIndex(b.leaf("x", context=context))
    with pytest.raises(AttributeError, match="GetChildCount"):
        ti.GetTokenEndIndex(b.node(ti.CNode, "a", None))


def test_instance_names(ti, probe):
    import duvadera.symboldata as sd
    assert ti.kListInstanceName == b":tlist|0|:" and ti.kUnicodeInstanceName == b":tunicode|0|:"
    assert ti.kSetInstanceName == b":tset|0|:"
    names = [ti.kListInstanceName, ti.kDictInstanceName, ti.kSetInstanceName,
             ti.kTupleInstanceName, ti.kStringInstanceName, ti.kUnicodeInstanceName,
             ti.kBytesInstanceName, ti.kIntLiteralName, ti.kFloatLiteralName]
    assert all(n.startswith(sd.kTypedLiteralPrefix) for n in names)
    assert ti.kLiteralPrefix is sd.kTypedLiteralPrefix
    assert ti._GetBuiltinInstanceName("float") == ti._GetBuiltinInstanceName("float") == names[-1]
