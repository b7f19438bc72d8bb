"""The expression node classes over parsed trees (both grammars where their
layouts differ): atoms, operator chains, literals, primaries, star, named,
lambda and yield nodes, sequences and comprehension clauses."""
import pytest

BOTH = ["3.8", "2.7"]


def Texts(nodes):
    return [n.fText if n is not None else None for n in nodes]


# ---------------------------------------------------------------------------
# Atoms

@pytest.mark.parametrize("version", BOTH)
@pytest.mark.parametrize("source, bracket, comp, count, sub0", [
    ("()", "(", False, 0, None),
    ("[]", "[", False, 0, None),
    ("{}", "{", False, 0, None),
    ("(x)", "(", False, 0, None),
    ("[x]", "[", False, 1, "x"),
    ("(x,)", "(", False, 1, "x"),
    ("(a, b)", "(", False, 2, "a"),
    ("[a, b]", "[", False, 2, "a"),
    ("[(a, b)]", "[", False, 2, "a"),
    ("((a, b))", "(", False, 2, "a"),
    ("[x for x in y]", "[", True, 0, None),
    ("(x for x in y)", "(", True, 0, None),
    ("{x for x in y}", "{", True, 0, None),
    ("{k: v for k, v in d}", "{", True, 0, None),
    ("{1, 2}", "{", False, 0, None),
    ("{1: 2}", "{", False, 0, None),
])
def test_atoms(trees, version, source, bracket, comp, count, sub0):
    atom = trees[version].Expr(source)
    assert atom.GetInitialBracket() == bracket
    assert (atom.IsComprehension(), atom.IsLiteral()) == (comp, not comp)
    assert atom.IsTwoPlusStringLiterals() is False
    assert atom.GetSubExprCount() == count
    first = atom.GetSubExpr(0)
    assert (first.fText if first is not None else None) == sub0


def test_atom_sub_expressions_past_the_end(t3, t2):
    assert t3.Expr("[x]").GetSubExpr(1) is None  # the name's own GetSubExpr
    with pytest.raises(ValueError, match="Not enough expressions in list"):
        t3.Expr("(a, b)").GetSubExpr(2)
    assert t3.Expr("(a, b)").GetSubExpr(1).fText == "b"
    assert t2.Expr("[a, b]").GetSubExpr(2) is None  # through the Python 2 list maker
    run = t3.Expr("'a' 'b'")
    assert (run.GetInitialBracket(), run.IsTwoPlusStringLiterals(), run.GetSubExprCount()) == (
        None, True, 0)


def test_atom_without_children(b, ti):
    empty = b.node(ti.CAtom)
    for call in (empty.GetInitialBracket, empty.GetSubExprCount, lambda: empty.GetSubExpr(0)):
        with pytest.raises(ValueError, match="Atom node with no children"):
            call()
    assert (empty.IsComprehension(), empty.IsTwoPlusStringLiterals(), empty.IsLiteral()) == (
        False, False, True)
    leafy = b.leaf("x", ti.CAtom)
    with pytest.raises(TypeError, match="object of type 'NoneType' has no len"):
        leafy.GetInitialBracket()
    assert leafy.IsTwoPlusStringLiterals() is False


@pytest.mark.native
def test_nested_atoms_hold_the_recursion_guard(t3, b, ti):
    atom = t3.Expr("[" * 400 + "x" + "]" * 400)
    assert atom.GetSubExprCount() == 1
    deep = t3.Expr("(a, b)")
    for _ in range(5000):
        deep = b.node(ti.CAtom, "(", deep, ")")
    for call in (deep.GetSubExprCount, lambda: deep.GetSubExpr(1)):
        with pytest.raises(RecursionError):
            call()


# ---------------------------------------------------------------------------
# Operator chains

@pytest.mark.parametrize("version", BOTH)
def test_operator_chains(trees, version):
    t = trees[version]
    chain = t.Expr("a < b < c")
    assert chain.GetTermCount() == 3
    assert [chain.GetOperatorStr(i) for i in (0, 1, 2, -1)] == ["<", "<", None, None]
    assert Texts([chain.GetTerm(2), chain.GetTerm(3)]) == ["c", None]
    assert t.Expr("a not in b").GetOperatorStr(0) == "not in"
    assert t.Expr("a is not b").GetOperatorStr(0) == "is not"
    neg = t.Expr("not x")
    assert (neg.GetTermCount(), neg.GetOperatorStr(0), neg.GetOperatorStr(1)) == (1, "not", None)
    assert neg.GetTerm(5).fText == "x" and neg.GetTerm(-5).fText == "x"
    assert t.Expr("a + b").GetTerm(-1).fText == "+"


@pytest.mark.native
def test_operator_index_arithmetic_never_wraps(t3):
    chain = t3.Expr("a + b + c")
    for i in (2 ** 62, 2 ** 63 - 1, -2 ** 63):
        assert chain.GetOperatorStr(i) is None
    with pytest.raises(OverflowError):
        chain.GetTerm(2 ** 31)
    with pytest.raises(OverflowError):
        chain.GetTerm(2 ** 62)
    with pytest.raises(OverflowError):
        chain.GetOperatorStr(2 ** 63)  # the argument itself does not convert
    assert chain.GetTerm(2 ** 30 - 1) is None


def test_handed_back_operator_node(t3, ti):
    chain = t3.Expr("a + b")
    ti.FinishedWithNode(chain)
    assert (chain.GetTermCount(), chain.GetTerm(0)) == (0, None)
    with pytest.raises(TypeError, match="no len"):
        chain.GetOperatorStr(0)
    assert chain.GetOperatorStr(-1) is None


# ---------------------------------------------------------------------------
# Number and string leaves

@pytest.mark.parametrize("text, is_float, value", [
    ("42", False, 42), ("1_000", False, 1000), ("0777", False, 777), ("00", False, 0),
    ("10L", False, None), ("0x1F", False, None), ("0o17", False, None), ("0b101", False, None),
    ("0x1e", False, None), ("0X1E", False, None), ("0xE", False, None), ("1.5", True, 1.5),
    (".5", True, 0.5), ("5.", True, 5.0), ("1e3", True, 1000.0), ("1E-3", True, 0.001),
    ("1_0.5", True, 10.5), ("1j", False, None), ("1.5j", True, None), ("", False, None),
])
def test_numbers(b, ti, text, is_float, value):
    n = b.leaf(text, ti.CNumberLiteral)
    assert (n.IsFloat(), n.GetNumericValue()) == (is_float, value)


@pytest.mark.parametrize("text, uni, byt, contents, value", [
    ("'x'", False, False, "x", "x"),
    ("u'x'", True, False, "x", "x"),
    ("U'x'", True, False, "x", "x"),
    ("ur'x'", True, False, "x", SyntaxError),
    ("Ru'x'", True, False, "x", SyntaxError),
    ("b'x'", False, True, "x", None),
    ("rb'x'", False, True, "x", None),
    ("Rb'x'", False, True, "x", None),
    ("r'a\\n'", False, False, "a\\n", "a\\n"),
    ("'a\\n'", False, False, "a\\n", "a\n"),
    ("f'{x}'", False, False, "{x}", None),
    ("rf'x'", False, False, "x", None),
    ("F'x'", False, False, "x", None),
    ("''", False, False, "", ""),
    ('""', False, False, "", ""),
    ("'''abc'''", False, False, "abc", "abc"),
    ("''''''", False, False, "", ""),
    ("'abc", False, False, "abc", SyntaxError),
    ("a'b'c", False, False, "", SyntaxError),
])
def test_strings(b, ti, text, uni, byt, contents, value):
    s = b.leaf(text, ti.CStringLiteral)
    assert (s.IsUnicode(), s.IsBytes(), s.GetStringContents()) == (uni, byt, contents)
    if isinstance(value, type):
        with pytest.raises(value):
            s.GetStringValue()
    else:
        assert s.GetStringValue() == value


@pytest.mark.native
def test_literal_edge_failures(b, ti):
    assert b.leaf("", ti.CStringLiteral).IsUnicode() is False
    for text in ("r", "R"):
        with pytest.raises(IndexError, match="string index out of range"):
            b.leaf(text, ti.CStringLiteral).IsBytes()
    for text in ("", "rb"):
        with pytest.raises(IndexError, match="string index out of range"):
            b.leaf(text, ti.CStringLiteral).GetStringContents()
    free = ti.CNumberLiteral()
    for call in (free.IsFloat, free.GetNumericValue, ti.CStringLiteral().IsUnicode):
        with pytest.raises(TypeError, match="no len"):
            call()


def test_keyword_and_name_leaves_reused(t3, ti, probe):
    e = t3.Expr("x if True else None")
    kw = e.GetChild(1)
    assert type(kw) is ti.CKeywordLiteral and kw.fClsInfo is e.GetChild(3).fClsInfo
    assert type(e.GetChild(0)) is ti.CNameLiteral
    ti.FinishedWithNode(e)
    again = probe.NewKeywordNode(t3.factory, "else", 9)
    assert again.fText == "else" and again.GetStateName() == "KEYWORD"
    wait = t3.Expr("await f(x)")
    assert type(wait.GetPrefix()) is ti.CKeywordLiteral
    # Keywords are the factory's set (here the host's), whatever the grammar.
    assert type(treeparse_tree("2.7").Expr("print")) is ti.CNameLiteral


def treeparse_tree(version):
    import treeparse
    return treeparse.Tree(version)


# ---------------------------------------------------------------------------
# Power, atom expression, trailer, factor

@pytest.mark.parametrize("version, cls", [("3.8", "CAtomExpr"), ("2.7", "CPower")])
def test_primary_with_trailers(trees, ti, version, cls):
    e = trees[version].Expr("a.b(c)[d]")
    assert type(e) is getattr(ti, cls)
    assert e.GetAtom().fText == "a"
    trailers = e.GetTrailers()
    assert [t.GetInitialToken() for t in trailers] == [".", "(", "["]
    assert [t.GetDotName() for t in trailers] == ["b", None, None]
    assert Texts([t.GetNestedNode() for t in trailers]) == [None, "c", "d"]
    trailers.clear()
    assert len(e.GetTrailers()) == 3
    if cls == "CPower":
        assert e.GetExponentNode() is None
    else:
        assert e.GetPrefix() is None


@pytest.mark.parametrize("version", BOTH)
def test_power(trees, ti, version):
    t = trees[version]
    p = t.Expr("x.y ** 2")
    assert type(p) is ti.CPower and p.GetAtom().fText == "x"
    assert [tr.GetDotName() for tr in p.GetTrailers()] == ["y"] and p.GetExponentNode().fText == "2"
    q = t.Expr("x ** 2")
    assert q.GetTrailers() == [] and q.GetExponentNode().fText == "2"
    r = t.Expr("a ** b ** c")
    assert type(r.GetExponentNode()) is ti.CPower


def test_await_and_trailer_edges(t3, b, ti):
    e = t3.Expr("await f(x)")
    assert e.GetPrefix().fText == "await" and e.GetAtom().fText == "f" and len(e.GetTrailers()) == 1
    p = t3.Expr("await f() ** 2")
    assert p.GetAtom().fText == "f"
    trailer = b.node(ti.CTrailer, "(", ")")
    await_atom = b.node(ti.CAtomExpr, b.leaf("await", ti.CKeywordLiteral), trailer)
    assert await_atom.GetPrefix() is None and await_atom.GetAtom().fText == "await"
    assert (trailer.GetDotName(), trailer.GetNestedNode(), trailer.GetInitialToken()) == (None, None, "(")
    kw_attr = b.node(ti.CTrailer, ".", b.leaf("if", ti.CKeywordLiteral))
    assert kw_attr.GetDotName() is None
    with pytest.raises(ValueError, match="Trailer node with no children"):
        ti.CTrailer().GetInitialToken()
    free = ti.CAtomExpr()
    assert (free.GetPrefix(), free.GetAtom(), free.GetTrailers()) == (None, None, [])
    with pytest.raises(TypeError, match="not subscriptable"):
        b.leaf("x", ti.CPower).GetAtom()
    with pytest.raises(IndexError):
        b.node(ti.CPower).GetTrailers()


@pytest.mark.parametrize("source, op", [("-x", "-"), ("+x", "+"), ("~x", "~")])
def test_unary_operators(t3, source, op):
    assert t3.Expr(source).GetUnaryOperator() == op


# ---------------------------------------------------------------------------
# Star, named, lambda, yield

def test_star_named_lambda(t3, probe, ti):
    target = t3.Parse("a, *rest = x").GetChild(0).GetChild(0)
    star = target.GetChild(2)
    assert type(star) is ti.CStarExpression and star.GetStarredExpression().fText == "rest"
    named = t3.Expr("(y := f(x))").GetChild(1)
    assert named.GetAssignedName().fText == "y" and type(named.GetRightHandExpression()) is ti.CAtomExpr


@pytest.mark.parametrize("source, args, body", [
    ("lambda: 0", None, "0"),
    ("lambda x: x", "x", "x"),
    ("lambda x, y=1: x", "varargslist", "x"),
])
def test_lambdas_through_the_table(t3, ti, probe, source, args, body):
    lam = t3.Expr(source)
    assert type(lam) is ti.CLambdaExpr and not hasattr(lam, "GetBodyExpr")
    got, last = probe.LambdaParts(lam)
    assert last.fText == body
    assert (got if got is None else got.fText or got.GetStateName()) == args


def test_lambda_slots_honour_attributes_and_fail_on_free_nodes(ti, probe, b):
    class Mine(ti.CLambdaExpr):
        GetBodyExpr = None  # any attribute of the slot's name overrides a table-only slot

    mine = b.node(Mine, b.leaf("lambda", ti.CKeywordLiteral), ":", b.leaf("0"))
    with pytest.raises(TypeError, match="'NoneType' object is not callable"):
        probe.LambdaParts(mine)
    with pytest.raises(TypeError, match="not subscriptable"):
        probe.LambdaParts(ti.CLambdaExpr())


@pytest.mark.parametrize("source, value, is_from", [
    ("yield x", "x", False),
    ("yield from g()", "atom_expr", True),
    ("yield a, b", "testlist_star_expr", False),
])
def test_yield(t3, ti, source, value, is_from):
    y = t3.Expr(source)
    assert type(y) is ti.CYieldExpr and y.IsYieldFrom() is is_from
    v = y.GetValue()
    assert (v.fText or v.GetStateName()) == value
    if is_from:
        arg = y.GetChild(1)
        assert type(arg) is ti.CYieldArg and arg.IsYieldFrom() is True and arg.GetValue() is v
    assert type(t3.Expr("yield")) is ti.CKeywordLiteral


def test_yield_arg_edges(b, ti):
    one = b.node(ti.CYieldArg, b.leaf("v"))
    assert one.GetValue().fText == "v" and one.IsYieldFrom() is False
    fake_from = b.node(ti.CYieldArg, b.leaf("from"), b.leaf("v"))  # a name, not a keyword
    assert fake_from.IsYieldFrom() is False
    with pytest.raises(IndexError):
        b.node(ti.CYieldArg).GetValue()
    for call in (ti.CYieldArg().GetValue, ti.CYieldExpr().IsYieldFrom):
        with pytest.raises(TypeError, match="no len"):
            call()
    assert b.node(ti.CYieldExpr, b.leaf("yield")).GetValue() is None


# ---------------------------------------------------------------------------
# Sequences and clauses

def test_expression_lists(t3, ti):
    one = t3.Expr("x,")
    assert (one.GetSubExprCount(), one.GetSubExpr(0).fText, one.IsTuple(), one.IsGenExpr()) == (
        1, "x", True, False)
    with pytest.raises(ValueError, match="Not enough expressions in list"):
        one.GetSubExpr(1)
    assert t3.Expr("a, b,").GetSubExpr(-1).fText == "b"
    with pytest.raises(ValueError, match=r"^Elenment -2 of <class .*CTestListStarExpr'>: "
                       r"testlist_star_expr needs to be a CExpression; fChildren = \["):
        t3.Expr("a, b").GetSubExpr(-1)
    gen = t3.Expr("(x for x in y)").GetChild(1)
    assert (gen.IsGenExpr(), gen.IsTuple(), gen.GetSubExprCount()) == (True, False, 0)
    assert gen.GetSubExpr(2 ** 31 - 1) is None and gen.GetSubExpr(-2 ** 31) is None
    pair = t3.Expr("a if c else b, d")
    assert type(pair.GetSubExpr(0)) is ti.CIfElseExpression


@pytest.mark.native
def test_sub_expression_index_never_wraps(t3):
    pair = t3.Expr("a, b")
    with pytest.raises(ValueError, match="Not enough"):
        pair.GetSubExpr(2 ** 31 - 1)
    with pytest.raises(IndexError):
        pair.GetSubExpr(-2 ** 31)


def test_list_makers(t2, ti):
    comp = t2.Expr("[x for x in y]").GetChild(1)
    assert type(comp) is ti.CListmakerNode and type(comp.GetChild(1)) is ti.CCompForNode
    assert (comp.GetSubExprCount(), comp.GetSubExpr(0)) == (0, None)
    pair = t2.Expr("[a, b]").GetChild(1)
    assert (pair.GetSubExprCount(), pair.GetSubExpr(1).fText, pair.GetSubExpr(2)) == (2, "b", None)
    assert pair.GetSubExpr(1.0).fText == "b"  # i * 2 is worked out in Python, then truncated
    with pytest.raises(OverflowError, match="value too large to convert to int"):
        pair.GetSubExpr(2 ** 30)
    with pytest.raises(TypeError, match="Cannot convert .* to duvadera.treeinspect.CExpression"):
        pair.GetSubExpr(0.6)  # child 1, the comma


@pytest.mark.parametrize("version", BOTH)
def test_comprehension_clauses(trees, ti, version):
    t = trees[version]
    def Clause(source):
        return t.Expr(source).GetChild(1).GetChild(1)
    plain = Clause("[x for x in y]")
    assert (plain.IsAsync(), plain.GetTargetNode().fText, plain.GetInNode().fText) == (False, "x", "y")
    assert plain.GetCompIterNode() is None
    assert Clause("[x for x in y if c]").GetCompIterNode().GetChildText(0) == "if"
    assert type(Clause("[x for x in y for z in x]").GetCompIterNode()) is ti.CCompForNode
    assert type(Clause("(x for k, v in d)").GetTargetNode()) in (ti.CTestListStarExpr,)


def test_async_clauses(t3, b, ti):
    wrapper = t3.Expr("[x async for x in y if c]").GetChild(1).GetChild(1)
    assert wrapper.IsAsync() is True and wrapper.GetChild(1).IsAsync() is False
    assert (wrapper.GetTargetNode().fText, wrapper.GetInNode().fText) == ("x", "y")
    assert wrapper.GetCompIterNode().GetChildText(0) == "if"
    kw = lambda t: b.leaf(t, ti.CKeywordLiteral)  # noqa: E731
    flat = b.node(ti.CCompForNode, kw("async"), kw("for"), b.leaf("t"), kw("in"), b.leaf("s"), b.leaf("n"))
    assert (flat.GetTargetNode().fText, flat.GetInNode().fText, flat.GetCompIterNode().fText) == (
        "t", "s", "n")
    short = b.node(ti.CCompForNode, kw("async"), kw("for"), b.leaf("t"), kw("in"), b.leaf("s"))
    assert short.GetCompIterNode() is None
    free = ti.CCompForNode()
    assert free.IsAsync() is False
    for call in (free.GetTargetNode, free.GetCompIterNode):
        with pytest.raises(TypeError):
            call()


# ---------------------------------------------------------------------------
# Conditional, binary and test nodes

def test_conditionals(t3, ti):
    e = t3.Expr("a if c else b if d else e")
    assert type(e) is ti.CIfElseExpression and type(e.GetChild(4)) is ti.CIfElseExpression
    assert (e.GetChildCount(), e.GetSubExprCount(), e.GetSubExpr(0), e.GetStateName()) == (5, 0, None, "test")
    assert [e.GetChildText(i) for i in range(4)] == ["a", "if", "c", "else"]
    assert e._DoesChildTextMatch("if") and e._DoesChildTextMatch("else")
    assert type(t3.Expr("x or y")) is ti.COperatorExpression
    assert type(t3.Expr("lambda: 0")) is ti.CLambdaExpr
    assert ti.CTestExpr().GetSubExprCount() == 0 and not hasattr(ti.CBinaryOp(), "GetSubExpr")
