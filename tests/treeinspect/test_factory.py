"""The node factory: class infos, keyword leaves, collapse of a statement and
its NEWLINE, free-list order, hand-back of finished trees (depth limit,
double hand-back), raw tuple trees, and very deep trees."""
import gc

import pytest
from tarvtest import python_ok

NAME, NEWLINE = 1, 4


@pytest.fixture
def f(ti, empty_grammar):
    """Numbers 0..5: CNode, CNameLiteral, CNode, CNode, CNode (NEWLINE), CAtom."""
    return ti.CNodeFactory(empty_grammar, [ti.CNode, ti.CNameLiteral, ti.CNode, ti.CNode, ti.CNode,
                                           ti.CAtom], {"if": None, "not": None},
                           {0: "ENDMARKER", 1: "NAME", 4: "NEWLINE"}, {"+": 2, "(": 7.0})


def Infos(factory, probe):
    """The class infos, read back through nodes made for each number."""
    return [probe.ConvertSingleNode(factory, i, "t", 0, None).fClsInfo for i in range(6)]


def test_class_infos_take_names_from_grammar_then_tokens(ti, probe):
    class G:
        number2symbol = {1: "sym", 2: "other"}
    factory = ti.CNodeFactory(G(), [ti.CNode, ti.CNameLiteral, ti.CAtom], None,
                              {0: "ENDMARKER", 1: "NAME"}, [("+", 2)])
    nodes = [probe.ConvertSingleNode(factory, i, "t", 0, None) for i in range(3)]
    assert [type(n) for n in nodes] == [ti.CNode, ti.CNameLiteral, ti.CAtom]
    assert [n.GetStateName() for n in nodes] == ["ENDMARKER", "sym", "other"]
    assert factory._fOperatorStrToNumber == {"+": 2}
    with pytest.raises(AttributeError):
        factory._fOperatorStrToNumber = {}
    with pytest.raises(TypeError, match="Expected dict, got list"):
        ti.CNodeFactory(G(), [], ["if"], {}, {})


def test_keyword_leaves(ti, probe, f):
    kw = probe.ConvertSingleNode(f, NAME, "if", 3, None)
    assert type(kw) is ti.CKeywordLiteral and kw.GetStateName() == "KEYWORD" and kw.fContext == 3
    assert type(probe.NewNameNode(f, "if", 0)) is ti.CNameLiteral
    assert type(probe.NewKeywordNode(f, "anything", 0)) is ti.CKeywordLiteral
    wide = ti.CNodeFactory(type("G", (), {"number2symbol": {}})(), [ti.CNode] * 60, {"x": 1}, {}, {})
    for token in (55, 56):
        assert type(probe.ConvertSingleNode(wide, token, "whatever", 0, None)) is ti.CKeywordLiteral
    plain = ti.CNodeFactory(type("G", (), {"number2symbol": {}})(), [ti.CNode] * 60, {}, {}, {})
    assert type(probe.ConvertSingleNode(plain, NAME, "if", 0, None)) is ti.CNode
    for call in (lambda: probe.ConvertSingleNode(plain, 55, "await", 0, None),
                 lambda: probe.NewKeywordNode(plain, "if", 0)):
        with pytest.raises(AttributeError, match="fFirstFree"):
            call()


def test_the_keyword_dict_is_kept_not_copied(ti, empty_grammar, probe):
    words = {"if": None}
    factory = ti.CNodeFactory(empty_grammar, [ti.CNode, ti.CNameLiteral], words, {}, {})
    words["later"] = None
    assert type(probe.ConvertSingleNode(factory, NAME, "later", 0, None)) is ti.CKeywordLiteral


def test_operator_leaves(ti, probe, f):
    plus = probe.CreateOperatorNode(f, "+", 4)
    assert (plus.fText, plus.fContext, plus.fClsInfo.__class__) == ("+", 4, ti.CNodeClassInfo)
    assert probe.CreateOperatorNode(f, "-", 0) is None  # not in the table
    assert probe.CreateOperatorNode(f, "(", 0) is None  # its number is no int


@pytest.mark.parametrize("value, second, count, collapses", [
    (None, NEWLINE, 2, True),
    (None, NEWLINE, 3, False),
    ("v", NEWLINE, 2, False),
    (None, 3, 2, False),
])
def test_collapse_of_a_statement_and_its_newline(ti, probe, f, value, second, count, collapses):
    stmt = probe.ConvertSingleNode(f, 2, None, 0, [probe.ConvertSingleNode(f, NAME, "a", 0, None)] * 2)
    nl = probe.ConvertSingleNode(f, second, "\n", 1, None)
    kids = [stmt, nl] + [nl] * (count - 2)
    result = probe.ConvertSingleNode(f, 3, value, 0, kids)
    assert (result is stmt) == collapses
    assert (nl.fText is None) == collapses  # the NEWLINE went back to its list


@pytest.mark.native
def test_free_list_order_and_stale_next_free(ti, probe, f):
    l1 = probe.ConvertSingleNode(f, NAME, "l1", 0, None)
    l2 = probe.ConvertSingleNode(f, NAME, "l2", 1, None)
    assert l1 is not l2
    root = probe.ConvertSingleNode(f, 2, None, 0, [l1, l2])
    ti.FinishedWithNode(root)
    assert (l1.fText, l1.fContext, l1.fChildren, root.fChildren) == (None, None, None, None)
    first = probe.ConvertSingleNode(f, NAME, "n1", 7, None)
    assert first is l2 and (first.fText, first.fContext) == ("n1", 7) and first.fNextFree is l1
    assert probe.ConvertSingleNode(f, NAME, "n2", 8, None) is l1
    third = probe.ConvertSingleNode(f, NAME, "n3", 9, None)
    assert third is not l1 and third is not l2
    # The keyword leaves share one list whatever the keyword.
    kw = probe.ConvertSingleNode(f, NAME, "if", 0, None)
    probe.DiscardNodes(f, kw)
    again = probe.ConvertSingleNode(f, NAME, "not", 1, None)
    assert again is kw and again.fText == "not"


@pytest.mark.native
def test_hand_back_stops_at_depth_101(b, ti, capsys):
    """A chain 105 nodes deep: depths 0 to 100 are recycled, the node at 101
    prints once and keeps its subtree."""
    chain = [b.leaf("bottom", context=104)]
    for depth in range(103, -1, -1):
        chain.append(b.node(ti.CNode, chain[-1], context=depth))
    chain.reverse()
    ti.FinishedWithNode(chain[0])
    assert capsys.readouterr().out == "depth too great\n"
    assert all((n.fChildren, n.fText, n.fContext) == (None,) * 3 for n in chain[:101])
    assert chain[101].fChildren == [chain[102]] and chain[101].fContext == 101
    assert chain[104].fText == "bottom"


@pytest.mark.native
def test_handing_back_twice_links_nothing_twice(probe, f, ti):
    """A root handed back twice, or one of its nodes after it, must not be
    pushed again: the free list would loop and two later trees share nodes."""
    leaves = [probe.ConvertSingleNode(f, NAME, t, 0, None) for t in "ab"]
    root = probe.ConvertSingleNode(f, 2, None, 0, leaves)
    ti.FinishedWithNode(root)
    ti.FinishedWithNode(root)
    ti.NotCompiledFinishedWithNode(leaves[0])
    ti.FinishedWithNode(ti.CNode())  # never filled: nothing to push
    made = [probe.ConvertSingleNode(f, NAME, "n", 0, None) for _ in range(4)]
    assert len({id(n) for n in made}) == 4 and set(map(id, leaves)) <= set(map(id, made))
    end = probe.ConvertSingleNode(f, 2, None, 0, made[:2])
    assert ti.GetTokenEndIndex(end) == 1


@pytest.mark.native
def test_a_tree_made_cyclic_pushes_each_node_once(probe, f, ti, capsys):
    """fChildren is a plain list: a root appended to its own children, and
    to a grandchild's, is met free and not pushed again, so two later trees
    never share a node."""
    leaves = [probe.ConvertSingleNode(f, NAME, t, 0, None) for t in "abc"]
    mid = probe.ConvertSingleNode(f, 3, None, 0, leaves[1:])
    root = probe.ConvertSingleNode(f, 2, None, 0, [leaves[0], mid])
    root.fChildren.append(root)
    mid.fChildren.append(root)
    ti.FinishedWithNode(root)
    assert capsys.readouterr().out == ""  # the walk never went deep
    for number, old in ((2, [root]), (3, [mid]), (NAME, leaves)):
        made = [probe.ConvertSingleNode(f, number, "n", 0, None) for _ in range(len(old) + 1)]
        assert len({id(n) for n in made}) == len(made) and set(map(id, old)) < set(map(id, made))


@pytest.mark.native
def test_hand_back_errors(ti, probe, f, b):
    for hand_back in (ti.FinishedWithNode, ti.NotCompiledFinishedWithNode):
        with pytest.raises(AttributeError, match="fClsInfo"):
            hand_back(None)
    with pytest.raises(TypeError, match="Cannot convert int to duvadera.treeinspect.CNode"):
        ti.NotCompiledFinishedWithNode(3)
    with pytest.raises(TypeError, match=r"Argument 'node' has incorrect type"):
        ti.FinishedWithNode(3)
    # A None child stops the walk; what was visited stays pushed and cleared.
    a = probe.ConvertSingleNode(f, NAME, "a", 0, None)
    holed = b.node(ti.CNode, a, None)
    with pytest.raises(AttributeError, match="fClsInfo"):
        ti.FinishedWithNode(holed)
    assert a.fText is None and holed.fChildren is None


def test_raw_trees(ti, probe, f):
    leaf = probe.RecursiveConvert(f, (NAME, "x", 0, None))
    assert type(leaf) is ti.CNameLiteral and leaf.fText == "x"
    assert type(probe.RecursiveConvert(f, (NAME, "if", 0, None))) is ti.CKeywordLiteral
    tree = probe.RecursiveConvert(f, (5, None, 0, [(NAME, "a", 0, None), (NAME, "b", 1, None)]))
    assert type(tree) is ti.CAtom and [c.fText for c in tree.fChildren] == ["a", "b"]
    assert type(probe.RecursiveConvert(f, (1.9, "x", 0, None))) is ti.CNameLiteral


@pytest.mark.native
@pytest.mark.parametrize("raw, error, message", [
    (None, TypeError, "'NoneType' object is not iterable"),
    ((1, "x", 0), ValueError, "need more than 3 values to unpack"),
    ((1,), ValueError, "need more than 1 value to unpack"),
    ((1, "x", 0, None, 5), ValueError, r"too many values to unpack \(expected 4\)"),
    ((2, None, 0, ((1, "x", 0, None),)), TypeError, "Expected list, got tuple"),
    ((2, None, 0, [[1, "x", 0, None]] * 2), TypeError, "Expected tuple, got list"),
    ((2, None, 0, [None, None]), TypeError, "'NoneType' object is not iterable"),
    (("1", "x", 0, None), TypeError, "an integer is required"),
    ((99, "x", 0, None), IndexError, "list index out of range"),
    ((1, b"x", 0, None), AssertionError, ""),
    ((2, None, 0, []), AssertionError, ""),
])
def test_malformed_raw_trees(probe, f, raw, error, message):
    with pytest.raises(error, match=message):
        probe.RecursiveConvert(f, raw)


def test_assertion_rows_under_optimisation():
    """Without assertions the factory makes what it is given: a one-child
    node, an empty child list, and (failing only at the text check) bytes."""
    out = python_ok("""
        import treeinspect_probe as probe
        from duvadera import treeinspect as ti
        class G: number2symbol = {}
        f = ti.CNodeFactory(G(), [ti.CNode, ti.CNameLiteral, ti.CNode], {}, {}, {})
        x = probe.ConvertSingleNode(f, 1, "x", 0, None)
        print(probe.ConvertSingleNode(f, 2, None, 0, [x]).GetChildCount())
        print(probe.RecursiveConvert(f, (2, None, 0, [])).GetChildCount())
        try:
            probe.ConvertSingleNode(f, 1, b"x", 0, None)
        except TypeError as e:
            print(e)
        atom = probe.RecursiveConvert(ti.CNodeFactory(G(), [ti.CNode, ti.CAtom, ti.CTestListStarExpr], {}, {}, {}),
            (1, None, 0, [(0, "(", 0, None), (0, "a", 1, None), (0, "b", 2, None), (0, ")", 3, None)]))
        print(ti.IsTupleLiteralNode(atom))
    """, "-O")
    assert out.split("\n")[:4] == ["1", "0", "Expected unicode, got bytes", "True"]


@pytest.mark.native
def test_deep_trees_raise_or_free_without_a_crash():
    """5,000 nested unary minus: the converter holds the recursion guard,
    FinishedWithNode recycles the top and drops the rest; a 100,000-level raw
    chain fails RecursiveConvert with RecursionError; a 100,000-level node
    chain built bottom-up frees through the trashcan."""
    out = python_ok("""
        import sys
        sys.path.insert(0, sys.argv[1])
        import treeparse
        from treeparse import probe, ti
        t = treeparse.Tree("3.8")
        e = t.Expr("-" * 5000 + "x")
        try:
            ti.CNodeToTextConverterImpl(True, True, True).TextForNode(e)
        except RecursionError:
            print("recursion")
        ti.FinishedWithNode(e)
        raw = (1, "x", 0, None)
        for i in range(100000):
            raw = (2, None, 0, [raw, (1, "y", 0, None)])
        try:
            probe.RecursiveConvert(t.factory, raw)
        except RecursionError:
            print("recursion")
        class G: number2symbol = {}
        f = ti.CNodeFactory(G(), [ti.CNode, ti.CNameLiteral, ti.CNode], {}, {}, {})
        node = probe.ConvertSingleNode(f, 1, "x", 0, None)
        for i in range(100000):
            node = probe.ConvertSingleNode(f, 2, None, 0, [node, probe.ConvertSingleNode(f, 1, "y", 0, None)])
        ti.FinishedWithNode(node)
        del node
        print("done")
    """, args=[__import__("os").path.dirname(__file__)])
    assert out.split("\n").count("recursion") == 2 and "depth too great" in out and out.endswith("done\n")


def test_a_dropped_factory_and_its_free_nodes_are_collected(ti, probe, empty_grammar):
    """Free nodes and their class infos refer to each other: only the cycle
    collector frees them once the factory is gone."""
    def Count():
        gc.collect()
        return sum(isinstance(o, ti.CNode) for o in gc.get_objects())
    before = Count()
    factory = ti.CNodeFactory(empty_grammar, [ti.CNode, ti.CNameLiteral, ti.CNode], {}, {}, {})
    tree = probe.ConvertSingleNode(factory, 2, None, 0,
                                   [probe.ConvertSingleNode(factory, NAME, t, 0, None) for t in "ab"])
    ti.FinishedWithNode(tree)
    assert Count() == before + 3
    del factory, tree
    assert Count() == before


def test_a_parser_over_a_converter_without_factory_fails_cleanly(ti, probe, t3):
    from duvadera import optpgen
    bare = probe.FactoryConverter.__new__(probe.FactoryConverter)
    parser = optpgen.CreateParser(t3.gram, bare, True)
    parser.setup(t3.gram.symbol2number["file_input"])
    with pytest.raises(TypeError, match="Cannot convert NoneType to duvadera.treeinspect.CNodeFactory"):
        parser.addtoken(1, "x", 0)
    with pytest.raises(TypeError):
        probe.FactoryConverter(3)
