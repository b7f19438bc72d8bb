"""Expression nodes over the scanned world: operators through the left
operand's slot methods, unary operators, comparisons to bool, and/or to
nothing, class unions to a typing Union, conditional expressions to either
value, literals, displays and parenthesised expressions."""
import pytest

import duvadera.inferencecore as ic
import duvadera.symboldata as sd
from lookupenv import fsn
from resolveworld import resolve, summary, world  # noqa: F401

pytestmark = pytest.mark.native


@pytest.mark.parametrize("expr, expect", [
    # A part that starts with a literal goes to the literal support whole,
    # which types it by its first token (a float only when the whole text is
    # one; a string literal a str, or bytes with a b prefix).
    ("1 + 1", [("i", "int|0|", "builtins.pyi")]),
    ("3.5 + 1", [("i", "int|0|", "builtins.pyi")]),
    ("b'x' + c", [("i", "bytes|0|", "builtins.pyi")]),
    ("'x' + c", [("i", "str|0|", "builtins.pyi")]),
    # An operator expression whose first operand has trailers goes through
    # the operands' slots (int.__add__ here).
    ("c.a + 1", [("i", "int|0|", "builtins.pyi")]),
    ("(c.a + 1)", [("i", "int|0|", "builtins.pyi")]),
    ("starred + starred", [("i", "int|0|", "builtins.pyi")]),
    ("y + y", []),
    ("nowhere + 1", []),
    ("c and 1", []),
    ("c or 1", []),
    ("-c", []),
    ("c in n", [("i", "bool|0|", "builtins.pyi")]),
    ("not nowhere", [("i", "bool|0|", "builtins.pyi")]),
    ("nowhere is None", []),
    ("(c)", [("i", "C|0|", "mod.py")]),
    ("(c.a)", [("i", "int|0|", "builtins.pyi"), ("t", ":tint|0|: 1", "builtins.pyi")]),
    ("lambda: 1", []),
])
def test_operator_and_other_nodes(world, expr, expect):
    got = [s for s in summary(resolve(world, expr)) if s[0] != "t" or expr == "(c.a)"]
    assert got == expect


def test_class_union_is_a_typing_union(world):
    node = ic.ParseTextToNode("int | str")
    # The union's subscripts are prefixed for the expression being resolved.
    world.ctx.SetWholeExpr(sd.FullyScopedName(world.mod, "", "int | str"), False)
    got = world.core._FindResolvedForOrTypingUnionExpr(node, world.mod, "", world.ctx)
    [union] = got
    assert union.IsClass() and union.GetDefinedScopeName() == "Union[int,str]"
    assert world.core._FindResolvedForOrTypingUnionExpr(ic.ParseTextToNode("1 | 2"), world.mod,
                                                        "", world.ctx) is None


def test_literal_nodes(world):
    for text, cls in [("3", "int|0|"), ("3.5", "float|0|"), ("'s'", "str|0|"), ("b's'", "bytes|0|")]:
        resolved = set()
        world.core._AddResolvedsForNode(resolved, ic.ParseTextToNode(text), world.mod, "",
                                        world.ctx)
        assert summary(resolved) == [("i", cls, "builtins.pyi")]


def test_node_argument_types(world):
    with pytest.raises(TypeError):
        world.core._AddResolvedsForOperatorExpressionNode(set(), ic.ParseTextToNode("x"),
                                                          world.mod, "", world.ctx)
    with pytest.raises(TypeError):
        world.core._AddResolvedsForNode([], ic.ParseTextToNode("x"), world.mod, "", world.ctx)


def test_display_node_is_an_instance_of_its_class(world):
    """A display or comprehension is an instance of its class, as an operand
    of `[0] * n` is met: it has no dotted name to resolve."""
    for text, cls in [("[1]", "list|0|"), ("{1}", "set|0|"), ("{'a': 1}", "dict|0|"),
                      ("{}", "dict|0|"), ("[x for x in c]", "list|0|"),
                      ("{x for x in c}", "set|0|"), ("{x: 1 for x in c}", "dict|0|")]:
        resolved = set()
        world.core._AddResolvedsForNode(resolved, ic.ParseTextToNode(text), world.mod, "",
                                        world.ctx)
        assert ("i", cls, "builtins.pyi") in summary(resolved), text


def test_conditional_expression_node_is_either_value(world):
    """Its condition gives nothing; a chained alternative is a conditional
    expression of its own."""
    for text, expect in [
            ("c if nowhere else c.a", [("i", "C|0|", "mod.py"), ("i", "int|0|", "builtins.pyi")]),
            ("nowhere if c else 3.5 if c else 's'",
             [("i", "float|0|", "builtins.pyi"), ("i", "str|0|", "builtins.pyi")])]:
        resolved = set()
        world.core._AddResolvedsForNode(resolved, ic.ParseTextToNode(text), world.mod, "",
                                        world.ctx)
        assert [s for s in summary(resolved) if s[0] != "t"] == expect, text
