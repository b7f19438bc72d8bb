"""Token index helpers, quote stripping, words and the type predicates."""
import types

import pytest

pytestmark = pytest.mark.native

BS = '\\'
D, S = '"', "'"


@pytest.mark.parametrize('search, toks, start, end, expected', [
    (':', ['d', '=', '{', 'a', ':', 'b', '}', ':'], 0, None, 7),
    ('(', ['f', '(', 'x', ')'], 0, None, 1),
    (')', ['a', '(', 'b', ')', ')'], 0, None, 4),
    ('=', [')', '='], 0, None, -1),
    ('x', ['x'], 1, 1, -1),
    ('x', ['a', 'x'], 0, 99, 1),
    (')', ["'('", ')'], 0, None, 1),
    (None, ['a', None], 0, None, 1),
])
def test_non_nested_find(L, search, toks, start, end, expected):
  args = (search, toks, start) if end is None else (search, toks, start, end)
  assert L.NonNestedFindTokenIndex(*args) == expected


@pytest.mark.parametrize('toks, start, extra, expected', [
    ([BS, BS, 'x'], 0, None, 2),
    ([BS], 0, None, 1),
    (['# c', 'x'], 0, None, 0),
    (['# c', 'x'], 0, frozenset(['#']), 1),
    (['async', 'def'], 0, frozenset(['async']), 1),
    (['a', 'b', 'c'], 5, None, 3),
])
def test_next_non_ignored(L, toks, start, extra, expected):
  assert L.NextNonIgnoredIndex(toks, start, extra_ignored=extra) == expected


def test_index_helper_errors(L):
  with pytest.raises(TypeError, match='Expected unicode, got int'):
    L.NonNestedFindTokenIndex('x', ['a', 1])
  with pytest.raises(TypeError, match='has no len'):
    L.NextNonIgnoredIndex(None)
  with pytest.raises(AttributeError, match='startswith'):
    L.NextNonIgnoredIndex([None], extra_ignored=frozenset(['a']))
  with pytest.raises(TypeError, match="Argument 'extra_ignored' has incorrect type"):
    L.NextNonIgnoredIndex(['a'], extra_ignored={'a'})
  with pytest.raises(TypeError, match="Argument 'search_tok' has incorrect type"):
    L.NonNestedFindTokenIndex(b'x', [])


@pytest.mark.parametrize('tok, start, expected', [
    ('abc', None, (0, 3)),
    ('ab', (4, 10), (4, 12)),
    ('a\nbc\nxyz', (1, 4), (3, 3)),
    ('é', (0, 0), (0, 2)),
    ('a\r\nb', None, (1, 1)),
    ('a\rb', None, (1, 1)),
    ('', (2, 5), (2, 5)),
    ('ab', [1, 1], (1, 3)),
])
def test_find_token_end_position(L, tok, start, expected):
  assert L.FindTokenEndPosition(tok, start) == expected


def test_find_token_end_position_errors(L):
  with pytest.raises(ValueError, match=r'too many values to unpack \(expected 2\)'):
    L.FindTokenEndPosition('a', (1, 2, 3))
  with pytest.raises(ValueError, match='need more than 1 value to unpack'):
    L.FindTokenEndPosition('a', (1,))
  with pytest.raises(TypeError, match='Expected unicode, got bytes'):
    L.FindTokenEndPosition(b'a')
  with pytest.raises(ValueError):
    L.FindTokenEndPosition(None)


def test_find_matching_token_indices(L):
  s = L.CLogicalStmt(0, 0, 1, ['x', '=', 'y', '==', 'z'], [1] * 5, [(0, 0)] * 5, 0, 0, 0, None)
  assert L.FindMatchingTokenIndices(s, '=') == [1]
  assert L.FindMatchingTokenIndices(s, '==') == [1, 3]
  assert L.FindMatchingTokenIndices(s, ('=', '==')) == [1, 3]
  assert L.FindMatchingTokenIndices(s, {'x', 'z'}) == [0, 4]
  assert L.FindMatchingTokenIndices(s, {'x': 1, 'y': 2}) == [0, 2]
  empty = L.CLogicalStmt(0, 0, 1, [], [], [], 0, 0, 0, None)
  assert L.FindMatchingTokenIndices(empty, 'x') == []
  with pytest.raises(AttributeError, match='fToks'):
    L.FindMatchingTokenIndices(None, 'x')
  with pytest.raises(TypeError, match="Argument 'logical' has incorrect type"):
    L.FindMatchingTokenIndices(types.SimpleNamespace(fToks=()), 'x')
  with pytest.raises(TypeError, match='Expected tuple, got NoneType'):
    L.FindMatchingTokenIndices(L.CLogicalStmt.__new__(L.CLogicalStmt), 'x')


@pytest.mark.parametrize('txt, flag, expected', [
    (S + 'abc' + S, None, ('abc', S, S)),
    ('rb' + D + 'x' + D, None, ('x', 'rb' + D, D)),
    ('f' + D + '{x}' + D, None, ('{x}', 'f' + D, D)),
    (D * 3 + 'doc' + D * 3, None, ('doc', D * 3, D * 3)),
    (D * 2, None, ('', D, D)),
    (D * 6, None, ('', D * 3, D * 3)),
    (S + 'abc', False, (S + 'abc', '', '')),
    (S + 'abc', True, ('abc', S, '')),
    (D * 3 + 'ab' + D, True, ('ab' + D, D * 3, '')),
    (D * 3 + 'ab' + D, False, (D * 3 + 'ab' + D, '', '')),
    (S + 'a' + BS + S, None, ('a' + BS, S, S)),
    ('abc', None, ('abc', '', '')),
    ('f', None, ('f', '', '')),
    ('', None, ('', '', '')),
])
def test_strip_py_quotes(L, txt, flag, expected):
  for f in ((True, False) if flag is None else (flag,)):
    assert L.StripPyQuotes(txt, f) == expected
    assert ''.join((expected[1], expected[0], expected[2])) == txt


def test_strip_and_words_errors(L):
  with pytest.raises(TypeError, match='has no len'):
    L.StripPyQuotes(None, True)
  with pytest.raises(TypeError):
    L.StripPyQuotes('x')
  with pytest.raises(TypeError):
    L._GetWordsFromText(None)


@pytest.mark.parametrize('txt, words', [
    ('# see foo_bar(x1, y)', ['see', 'foo_bar', 'x1', 'y']),
    ("'naïve café'", ['naïve', 'café']),
    ('', []),
    ('*--*', []),
])
def test_words_from_text(L, txt, words):
  assert L._GetWordsFromText(txt) == words


@pytest.mark.parametrize('toks, start, end, expected', [
    (['match', 'x', ':'], 0, 3, 'match'),
    (['case', '_', ':'], 0, 3, 'case'),
    (['case', '[', 'a', ',', 'b', ']', ':'], 0, 7, 'case'),
    (['match', ':', 'int'], 0, 3, None),
    (['match', BS, ':', 'int'], 0, 4, None),
    (['match', '=', '{', '1', ':', '2', '}'], 0, 7, None),
    (['match', '=', '1'], 0, 3, None),
    (['match'], 0, 1, None),
    (['match', '(', 'x', ')', ':'], 0, 5, 'match'),
    (['match', '=', 'lambda', ':', '0'], 0, 5, 'match'),
    (['match', '.', 'x', ':', 'int', '=', '1'], 0, 7, 'match'),
    (['Match', 'x', ':'], 0, 3, None),
    (['match', 'x', ':'], 0, 99, 'match'),
    (['match', 'x', ':'], 0, 2, None),
    (['x', 1, 2.0], 0, 3, None),
])
def test_find_match_or_case_type(L, toks, start, end, expected):
  assert L.FindMatchOrCaseType(toks, start, end) == expected


def test_find_match_or_case_errors(L):
  with pytest.raises(IndexError):
    L.FindMatchOrCaseType((), 0, 0)
  with pytest.raises(TypeError, match='has no len'):
    L.FindMatchOrCaseType(None, 0, 0)
  with pytest.raises(TypeError, match='Expected unicode, got int'):
    L.FindMatchOrCaseType([1], 0, 1)


def test_predicates_and_constants(L):
  names = ['kUnknown', 'kClassDef', 'kFunctionDef', 'kStringExpression', 'kAssignment',
           'kIfBeginning', 'kElseBeginning', 'kWhileBeginning', 'kForBeginning', 'kPass',
           'kRaise', 'kTry', 'kExcept', 'kFinally', 'kAssert', 'kReturn', 'kImport',
           'kFromImport', 'kPrint', 'kDelete', 'kElifBeginning', 'kComment', 'kBlankLine',
           'kBreak', 'kContinue', 'kWith', 'kMatch', 'kCase', 'kFstringFieldExp',
           'kCommentedTypeHint', 'kStringifiedTypeHint', 'kTypeStatement', 'kErrorTokenPrefix']
  assert len({getattr(L, n) for n in names}) == 33
  assert L.kErrorTokenPrefix == '<errortoken> ' and L.kTypeStatement == 'type'
  for n in names:
    assert n in L.__typed_entries__
  ns = types.SimpleNamespace
  assert L.IsWhitespaceLogical(ns(fType='comment')) is True
  assert L.IsWhitespaceLogical(logical=ns(fType='blank line')) is True
  assert L.IsWhitespaceLogical(ns(fType='string expression')) is False
  [s] = L.LogicalsForText('async def f(): pass\n')
  assert L.IsScopeStartLogical(s) is True
  [s] = L.LogicalsForText("__import__('x')\n")
  assert L.IsEitherKindOfImport(s) is False
  assert L.IsEitherKindOfImport(ns(fType='from import')) is True
  with pytest.raises(AttributeError):
    L.IsScopeStartLogical(object())
  with pytest.raises(TypeError, match=r'IsWhitespaceLogical\(\) takes exactly 1 positional argument \(2 given\)'):
    L.IsWhitespaceLogical(1, 2)
