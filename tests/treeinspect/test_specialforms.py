"""The statement forms the grammar files lack: parenthesised with items,
except*, type-parameter lists and type aliases, read through ParseToNode on
real statement records; and the tolerant reader of type parameters."""
import pytest

from duvadera import logicalstmt, optpgen
from duvadera import treeinspect as ti


@pytest.fixture(scope="module")
def analyzer():
    return ti.CPGenAnalyzerImpl((3, 12, 0))


def Texts(node):
    if node.fText is not None or not node.GetChildCount():
        return [node.fText]
    return [t for i in range(node.GetChildCount()) for t in Texts(node.GetChild(i))]


def Shape(node):
    """The root's class and, per child, its class and leaf texts."""
    return type(node).__name__, [(type(c).__name__, " ".join(Texts(c))) for c in node.fChildren]


def Parse(analyzer, src):
    logical, = logicalstmt.LogicalsForText(src + "\n", 1)
    return analyzer.ParseToNode(logical, False)


@pytest.mark.parametrize("src, shape", [
    ("with (a, b):", ("CWithStmt", [("CKeywordLiteral", "with"), ("CNameLiteral", "a"),
                                    ("CNode", ","), ("CNameLiteral", "b"), ("CNode", ":"),
                                    ("CKeywordLiteral", "pass")])),
    ("with (open(a) as f, open(b) as g): pass",
     ("CWithStmt", [("CKeywordLiteral", "with"), ("CWithItem", "open ( a ) as f"), ("CNode", ","),
                    ("CWithItem", "open ( b ) as g"), ("CNode", ":"),
                    ("CKeywordLiteral", "pass")])),
    ("def f[T, *Ts, **P](x): pass",
     ("CWithTypeParameters", [("CTypeParameter", "T"), ("CTypeParameter", "* Ts"),
                              ("CTypeParameter", "** P"),
                              ("CFuncdefStmt", "def f ( x ) : pass")])),
    ("class C[T: int]: pass",
     ("CWithTypeParameters", [("CTypeParameter", "T : int"), ("CClassdefStmt", "class C : pass")])),
    ("def f[T: (int, str)](): pass",
     ("CWithTypeParameters", [("CTypeParameter", "T : ( int , str )"),
                              ("CFuncdefStmt", "def f ( ) : pass")])),
    ("type Alias = list[int]",
     ("CExprStmt", [("CNameLiteral", "Alias"), ("CNode", "="), ("CAtomExpr", "list [ int ]")])),
    ("type Alias[T] = list[T]",
     ("CWithTypeParameters", [("CTypeParameter", "T"), ("CExprStmt", "Alias = list [ T ]")])),
    ("def f[](): pass", ("CWithTypeParameters", [("CFuncdefStmt", "def f ( ) : pass")])),
    ("async def f[T](): pass",
     ("CWithTypeParameters", [("CTypeParameter", "T"), ("CNode", "async def f ( ) : pass")])),
    # A keyword as a bound: the blanked tokens before it never reach the engine.
    ("class C[T: case]:", ("CWithTypeParameters", [("CTypeParameter", "T : case"),
                                                   ("CClassdefStmt", "class C : pass")])),
])
def test_special_forms(analyzer, src, shape):
    assert Shape(Parse(analyzer, src)) == shape


def test_except_star_is_the_plain_clause(analyzer):
    assert Shape(Parse(analyzer, "except* ValueError as e:")) == \
        Shape(Parse(analyzer, "except ValueError as e:"))


@pytest.mark.parametrize("src, context", [
    ("def f[T = int](): pass", 4),
    ("def f[T:](): pass", 4),
    ("def f[1](): pass", 3),
    ("def f[T(): pass", 2),
    ("def f[*](): pass", 3),
    ("except*:", 1),
    ("with (a:", 3),
])
def test_errors_name_the_statements_own_token(analyzer, src, context):
    with pytest.raises(optpgen.ParseError) as info:
        Parse(analyzer, src)
    assert info.value.context == context


@pytest.mark.parametrize("src, shape", [
    ("type(x)", "CAtomExpr"), ("type = 3", "CExprStmt"), ("type.x", "CAtomExpr"),
    ("with x:", "CWithStmt"), ("async with (a): pass", "CNode"), ("def f(x): pass", "CFuncdefStmt"),
])
def test_not_special_forms(analyzer, src, shape):
    assert type(Parse(analyzer, src)).__name__ == shape


def test_leaf_contexts_are_statement_indices(analyzer):
    node = Parse(analyzer, "class C[T: int](B): pass")
    param, stmt = node.fChildren
    assert [(c.fText, c.fContext) for c in param.fChildren[:2]] == [("T", 3), (":", 4)]
    assert param.fChildren[2].fContext == 5
    assert [leaf.fContext for leaf in [stmt.GetChild(0), stmt.GetChild(1)]] == [0, 1]


@pytest.mark.parametrize("toks, names", [
    (("def", "f", "[", "T", ":", "int", ",", "1", ",", "U", "]", "(", ")"), ["T", "U"]),
    (("def", "f", "[", "T", ":", "+", ",", "U", "]", "(", ")"), ["T", "U"]),
    (("def", 1, "f", "[", "T", "]"), ["T"]),  # the scans pass over what is not text
    (("async", "def", "f", "[", "*", "Ts", "]"), ["Ts"]),
    (("class", "C", "[", "T", "=", "int", ",", "**", "P", "]"), ["P"]),
    (("def", "f", "(", "x", ")"), []),
    (("x", "=", "1"), []),
    ((), []),
])
def test_tolerant_reader(analyzer, toks, names):
    assert [p.GetName() for p in analyzer.GetTypeParameterNodes(toks)] == names


def test_tolerant_reader_keeps_a_name_without_its_bad_bound(analyzer):
    t, u = analyzer.GetTypeParameterNodes(("def", "f", "[", "T", ":", "+", ",", "U", "]"))
    assert t.GetSpecNode() is None and t.GetChildCount() == 1


def test_tolerant_reader_errors(analyzer):
    with pytest.raises(optpgen.ParseError) as info:
        analyzer.GetTypeParameterNodes(("def", "f", "[", "T"))
    assert info.value.context == 2
    with pytest.raises(optpgen.ParseError) as info:
        analyzer.GetTypeParameterNodes(("def", "f", "[", "T", ":", ")", "]"))  # ")" unbalances
    assert info.value.context == 2
    for bad in (["def", "f", "[", "T", "]"], None):
        with pytest.raises(TypeError):
            analyzer.GetTypeParameterNodes(bad)
