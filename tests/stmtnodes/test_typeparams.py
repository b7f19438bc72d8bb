"""Type parameter lists and the statement they scope."""
import pytest

from harness import Src

# statement, [(GetName, GetPrefix, GetSpecNode text, child count)], class of the last child
CASES = [
    ("def f[T](x):", [("T", None, None, 1)], "CFuncdefStmt"),
    ("class C[T: int, *Ts, **P]:", [("T", None, "int", 3), ("Ts", "*", None, 2),
                                    ("P", "**", None, 2)], "CClassdefStmt"),
    ("def f[T: (int, str)]():", [("T", None, "( int , str )", 3)], "CFuncdefStmt"),
    ("type Alias[T] = list[T]", [("T", None, None, 1)], "CExprStmt"),
    ("def f[]():", [], "CFuncdefStmt"),
    ("async def f[T]():", [("T", None, None, 1)], "CNode"),
]


@pytest.mark.parametrize("text, params, last", CASES, ids=[c[0] for c in CASES])
def test_type_parameters(ti, p38, text, params, last):
    node = p38.parse(text)
    assert isinstance(node, ti.CWithTypeParameters) and isinstance(node, ti.CStmt)
    got = node.GetTypeParameters()
    assert all(isinstance(p, ti.CTypeParameter) for p in got)
    assert [(p.GetName(), p.GetPrefix(), Src(p.GetSpecNode()), p.GetChildCount()) for p in got] \
        == params
    stmt = node.GetTypeParameterScopedStatement()
    assert type(stmt).__name__ == last and stmt is node.fChildren[-1]
    if last == "CNode":
        assert isinstance(stmt.GetChild(1), ti.CFuncdefStmt)


@pytest.mark.native
def test_type_parameter_layouts_and_failures(ti, p38, node, leaf):
    assert isinstance(p38.parse("type Alias = int"), ti.CExprStmt)
    four = node(ti.CTypeParameter, [leaf("*"), leaf("Ts"), leaf(":"), leaf("int")])
    assert (four.GetName(), four.GetPrefix(), four.GetSpecNode().fText) == ("Ts", "*", "int")
    empty = ti.CTypeParameter()
    with pytest.raises(TypeError, match="has no len()"):
        empty.GetName()
    with pytest.raises(TypeError, match="has no len()"):
        empty.GetSpecNode()
    assert empty.GetPrefix() is None
    with pytest.raises(TypeError, match="not subscriptable"):
        ti.CWithTypeParameters().GetTypeParameters()
    with pytest.raises(TypeError, match="not subscriptable"):
        ti.CWithTypeParameters().GetTypeParameterScopedStatement()
    with pytest.raises(IndexError):
        node(ti.CWithTypeParameters, []).GetTypeParameterScopedStatement()
    assert node(ti.CWithTypeParameters, []).GetTypeParameters() == []
