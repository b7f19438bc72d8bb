"""Pickling of the module's classes by their fields, and unpickled states
checked field by field."""
import pickle

import pytest

from duvadera import treeinspect as ti

CLASSES = sorted(n for n, c in vars(ti).items()
                 if isinstance(c, type) and c.__module__ == "duvadera.treeinspect")
# The parser holds the engine's parser, whose converter is the parser itself:
# a cycle that pickling by reconstruction arguments cannot close.
CYCLIC = {"CPGenParserImpl", "CPGenAnalyzerImpl"}


@pytest.mark.parametrize("name", [n for n in CLASSES if n not in CYCLIC])
def test_fresh_instances_round_trip(name):
    cls = getattr(ti, name)
    obj = cls.__new__(cls)
    assert type(pickle.loads(pickle.dumps(obj))) is cls


def test_parsed_tree_round_trips():
    analyzer = ti.CPGenAnalyzerImpl((3, 11))
    node = analyzer.ParseTokenListToNode(["x", "=", "f", "(", "1", ")"], False)
    copy = pickle.loads(pickle.dumps(node))
    conv = ti.CNodeToTextConverterImpl(True, True, True)
    assert type(copy) is ti.CExprStmt
    assert conv.TextForNode(copy.GetChild(2)) == conv.TextForNode(node.GetChild(2)) == b"f(1)"
    assert copy.GetChild(0).fClsInfo is not node.GetChild(0).fClsInfo

class Grammar:
    number2symbol = {}


def test_factory_round_trips():
    factory = ti.CNodeFactory(Grammar(), [ti.CNode], {"if": None}, {}, {"+": 14})
    assert pickle.loads(pickle.dumps(factory))._fOperatorStrToNumber == {"+": 14}


@pytest.mark.parametrize("cls, bad", [
    (ti.CNode, ("not a list", None, 0, None)),       # fChildren
    (ti.CNode, (None, "not class info", 0, None)),   # fClsInfo
    (ti.CNode, (None, None, 0, 5)),                  # fText
    (ti.CNameLiteral, ([], None, 0, b"x")),
    (ti.CNodeClassInfo, (None, "x", None)),          # fNodeType
])
def test_hostile_states_are_type_errors(cls, bad):
    reconstruct, (kind, checksum, state) = cls.__new__(cls).__reduce__()[:2]
    assert len(state) == len(bad)
    with pytest.raises(TypeError):
        reconstruct(kind, checksum, bad)


def test_cyclic_parser_refuses_without_crashing():
    with pytest.raises(RecursionError):
        pickle.dumps(ti.CPGenParserImpl((3, 11)))
