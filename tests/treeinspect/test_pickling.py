"""Pickling of the module's classes by their fields, and unpickled states
checked field by field."""
import pickle

import pytest

from duvadera import treeinspect as ti

CLASSES = sorted(n for n, c in vars(ti).items()
                 if isinstance(c, type) and c.__module__ == "duvadera.treeinspect")


@pytest.mark.parametrize("name", CLASSES)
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


def test_parser_and_analyzer_round_trip_through_their_cycles():
    # The engine's parser holds the statement parser back as its converter,
    # and the hand parser of match/case lines holds its owner.
    parser = pickle.loads(pickle.dumps(ti.CPGenParserImpl((3, 11), keyword_seq=["if", "None"])))
    hand = parser._fMatchCaseStatementParser
    assert hand._fPGenParser is parser and parser._fVersionTriple == (3, 11)
    assert type(hand.ParseCaseStmt(("case", "None", ":"), None).GetPattern()) is ti.CKeywordLiteral
    analyzer = pickle.loads(pickle.dumps(ti.CPGenAnalyzerImpl((3, 11))))
    node = analyzer.ParseTokenListToNode(["x", "=", "f", "(", "1", ")"], False)
    assert type(node) is ti.CExprStmt


def StateOf(obj):
    reconstruct, (cls, checksum, none), state = obj.__reduce__()
    assert none is None
    return list(state)


@pytest.mark.parametrize("field, bad", [
    ("_fParser", "not a parser"),
    ("_fNodeFactory", 3),
    ("_fKeywords", ["if"]),
    ("_fClsForStateList", (ti.CNode,)),
    ("_fVersionTriple", [3, 11]),
    ("_fMatchCaseStatementParser", ti.CNode()),
    ("_fFileInputNumber", "257"),
])
def test_hostile_parser_states_are_type_errors(field, bad):
    parser = ti.CPGenParserImpl((3, 11))
    names = sorted(["_fGrammar", "_fPy3Grammar", "_fFileInputNumber", "_fKeywords", "_fParser",
                    "_fNodeFactory", "_fClsForStateList", "_CPGenParserImpl__GetTime",
                    "_fVersionTriple", "_fAsyncAlwaysKeyword", "_fMatchCaseStatementParser"])
    state = StateOf(parser)
    assert len(state) == len(names)
    state[names.index(field)] = bad
    fresh = ti.CPGenParserImpl.__new__(ti.CPGenParserImpl)
    with pytest.raises(TypeError):
        fresh.__setstate__(tuple(state))


@pytest.mark.parametrize("index, bad", [(0, "x"), (1, ti.CNode()), (2, ["a"]), (3, [(0, 0)])])
def test_hostile_match_case_states_are_type_errors(index, bad):
    # _fNodeFactory, _fPGenParser, _fPositions, _fToks
    state = StateOf(ti.CPGenParserImpl((3, 11))._fMatchCaseStatementParser)
    state[index] = bad
    cls = ti.CMatchCaseStatementParser
    with pytest.raises(TypeError):
        cls.__new__(cls).__setstate__(tuple(state))
    analyzer_state = StateOf(ti.CPGenAnalyzerImpl((3, 11)))
    analyzer_state[0] = bad  # _fLogicalParser
    with pytest.raises(TypeError):
        ti.CPGenAnalyzerImpl.__new__(ti.CPGenAnalyzerImpl).__setstate__(tuple(analyzer_state))
