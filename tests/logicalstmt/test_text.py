"""LogicalsForText, the splitter stand-in, token access and embedded
expressions of finished statements."""
import pytest

import parsetools.logicalstmt as splitter

pytestmark = pytest.mark.native


def Summary(stmts):
  return [(s.fType, s.fFirstLine, s.fLineCount, s.fToks) for s in stmts]


def test_splitting_joins_lines_and_keeps_blank_and_comment_lines(L):
  src = ('import os\n'
         '\n'
         '# note\n'
         'x = (1,\n'
         '     # inside\n'
         '     2)  # after\n'
         'y = 1 + \\\n'
         '    2\n'
         '   \n'
         'if x: pass\n')
  assert Summary(L.LogicalsForText(src, 10)) == [
      ('import', 10, 1, ('import', 'os')),
      ('blank line', 11, 1, ()),
      ('comment', 12, 1, ('# note',)),
      ('assignment', 13, 3, ('x', '=', '(', '1', ',', '# inside', '2', ')', '# after')),
      ('assignment', 16, 2, ('y', '=', '1', '+', '\\', '2')),
      ('blank line', 18, 1, ()),
      ('if statement start', 19, 1, ('if', 'x', ':', 'pass')),
  ]


def test_positions_indent_and_line_text(L):
  src = 'if a:\n\tif b:\n\t  x = [1,\n\t    é]  # c\n'
  s = L.LogicalsForText(src)[2]
  assert s.fPositions == ((0, 3), (0, 5), (0, 7), (0, 8), (0, 9), (1, 5), (1, 7), (1, 10))
  assert (s.fIndentLevel, s.fTabsInIndent, s.fSpacesInIndent) == (10, 1, 1)
  assert s.fLineText == '\t  x = [1,\n\t    é]  # c'
  assert s.fToks[-1] == '# c'


def test_incomplete_statements(L):
  [s] = L.LogicalsForText('x = (1,\n  2\n')
  assert s.fIncomplete == 1 and s.fLineCount == 2
  [s] = L.LogicalsForText('x = 1 + \\')
  assert s.fIncomplete == 1
  [s] = L.LogicalsForText('x = 1')
  assert s.fIncomplete == 0 and s.fLineText == 'x = 1'
  q3 = "'" * 3
  for src in ('x = ' + q3 + 'abc', "x = 'abc", "x = f'a{b}"):
    assert L.SingleLogicalForText(src).fIncomplete == 1, src
  for src in ("x = 'abc'", 'x = ""', "x = f'a{b}'", 'x = ' + q3 + 'a' + q3):
    assert L.SingleLogicalForText(src).fIncomplete == 0, src


Q3 = "'" * 3


@pytest.mark.parametrize('src, expected', [
    # A def or class line ends an unclosed bracket's statement.
    ('foo(1,\ndef later(): pass\nlat\n',
     [('foo(1,', 1), ('def later(): pass', 0), ('lat', 0)]),
    ('  foo(1,\n  class C:\n    pass\n',
     [('  foo(1,', 1), ('  class C:', 0), ('    pass', 0)]),
    # A decorator line ends it too; never closed, a less indented line does.
    ('def f():\n    x = g(1,\n    @deco\n    def h(): pass\n',
     [('def f():', 0), ('    x = g(1,', 1), ('    @deco', 0), ('    def h(): pass', 0)]),
    ('def f():\n    x = g(1,\n  y = 2\n', [('def f():', 0), ('    x = g(1,', 1), ('  y = 2', 0)]),
    # An unterminated string ends before such a line, and the rest is split.
    ('s = ' + Q3 + 'abc\ntext\ndef later(): pass\ny = (1,\n',
     [('s = ' + Q3 + 'abc\ntext', 1), ('def later(): pass', 0), ('y = (1,', 1)]),
    # Brackets that close keep their less indented lines, a closing bracket
    # out of line keeps the statement going, and a deeper def does not cut.
    ('    x = (1,\n"s")\ny = 1\n', [('    x = (1,\n"s")', 0), ('y = 1', 0)]),
    ('    x = {\n  }\n', [('    x = {\n  }', 0)]),
    ('x = (1,\n    def\n', [('x = (1,\n    def', 1)]),
])
def test_open_statements_end_before_later_definitions(L, src, expected):
  got = [(s.fLineText, s.fIncomplete) for s in L.LogicalsForText(src, 1)
         if s.fType != 'blank line']
  assert got == expected


@pytest.mark.parametrize('src', [
    'x = (1,\n',
    ')\n))\nx = 1\n',
    "s = 'abc\n",
    "s = '''abc\n\n",
    "f'{a\n",
    'if x:\n        y\n  z\n',
    'if x:\n\ty\n        z\n',
    '\x00\x01 $ ? `\n',
    'x = "' + '{' * 300 + '"\n',
    "f'" + '{' * 200 + "'\n",
    '\r\r\n\r',
])
def test_bad_input_never_crashes(L, src):
  stmts = L.LogicalsForText(src)
  assert isinstance(stmts, list)
  for s in stmts:
    s.GetExpLogicals()
    s._GetWords(True)


def test_invalid_utf8_gives_empty_list(L):
  assert L.LogicalsForText(b'x = 1\n\xff\xfe = 2\n') == []
  assert L.SingleLogicalForText(b'\xff') is None


def test_text_forms(L):
  assert L.LogicalsForText(None) == [] and L.LogicalsForText('') == []
  a = Summary(L.LogicalsForText('é = "ü"\n'))
  assert a == Summary(L.LogicalsForText('é = "ü"\n'.encode()))
  with pytest.raises(ValueError, match='Not bytes or unicode: 5'):
    L.LogicalsForText(5)
  with pytest.raises(TypeError, match='Expected unicode'):
    L.LogicalsForText(type('S', (str,), {})('x'))
  with pytest.raises(UnicodeEncodeError):
    L.LogicalsForText('\ud800')
  assert L.SingleLogicalForText('x = 1\n').fType == 'assignment'
  assert L.SingleLogicalForText('x = 1\ny = 2\n') is None
  assert L.SingleLogicalForText('') is None


class FakeReader:
  calls = []

  def __init__(self, error=None, result=None):
    self.error, self.result = error, result

  def GetLogicalStmtList(self, readline, first_lineno):
    FakeReader.calls.append((readline(), first_lineno))
    if self.error:
      raise self.error
    return self.result


@pytest.mark.parametrize('error, expected', [
    (ValueError('x'), []), (UnicodeDecodeError('utf-8', b'', 0, 1, 'x'), []), (KeyError('k'), KeyError),
])
def test_splitter_errors(L, monkeypatch, error, expected):
  monkeypatch.setattr(splitter, 'CreateLogicalStmtParser', lambda **kw: FakeReader(error))
  if expected is KeyError:
    with pytest.raises(KeyError):
      L.LogicalsForText('x')
    with pytest.raises(KeyError):
      L.SingleLogicalForText('x')
  else:
    assert L.LogicalsForText('x') == expected
    assert L.SingleLogicalForText('x') is None


def test_reader_contract(L, monkeypatch):
  seen = {}
  result = ['one']

  def Factory(**kw):
    seen.update(kw)
    return FakeReader(result=result)
  monkeypatch.setattr(splitter, 'CreateLogicalStmtParser', Factory)
  FakeReader.calls.clear()
  assert L.LogicalsForText('a\r\nb\n', 'not a number') is result
  assert seen == dict(copy_strings=True, skip_whitespace_lines=False, remove_comments=False)
  assert FakeReader.calls == [(b'a\r\n', 'not a number')]
  assert L.SingleLogicalForText('x') == 'one'
  monkeypatch.setattr(L, 'LogicalsForText', lambda text, first_lineno: ['a', 'b'])
  assert L.SingleLogicalForText('x') is None


def test_reexported_names(L):
  for name in ('COMMENT_TOKEN', 'CreateLogicalStmtParser', 'kFunctionAttribKind',
               'kClassAttribKind', 'kGenericAttribKind', 'kImportedAttribKind'):
    assert getattr(L, name) is getattr(splitter, name)
  assert L._logicalstmt is splitter


def test_token_access(L):
  s = L.CLogicalStmt(0, 0, 1, ['*x*', L.kErrorTokenPrefix + "f'abc", '<errortoken>x', 'abc'],
                     [2, 201, 201, 1], [(0, 0), (0, 4), (0, 20), (0, 4)], 0, 0, 0, None)
  assert s.GetTokenString(-1) == 'abc'
  with pytest.raises(IndexError):
    s.GetTokenString(s.fTokenCount)
  assert s.GetTokenString(1) == L.kErrorTokenPrefix + "f'abc"
  assert s.GetTokenString(1, skip_error_prefix=True) == "f'abc"
  assert (s.GetTokenType(1), s.GetTokenType(1, True)) == (20, 3)
  assert s.GetTokenString(2, True) == '<errortoken>x'
  assert s.GetTokenType(0) == 16
  assert s.GetTokenString(0) is s.fToks[0]
  assert s._GetEndPosition() == (0, 7)
  assert s._ConvertTokens([1]) is None and s.fToks[0] == '*x*'
  t = L.CLogicalStmt(0, 0, 1, ['a', 'a\nbc'], [1, 3], [(0, 0), (1, 4)], 0, 0, 0, None,
                     end_position=(5, 5))
  assert t._GetEndPosition() is t.fEndPosition
  assert t._GetEndPosition(0) == (0, 1)
  assert t._GetEndPosition(-2) == t._GetEndPosition(99) == (2, 2)
  with pytest.raises(IndexError):
    L.CLogicalStmt(0, 0, 1, [], [], [], 0, 0, 0, None)._GetEndPosition()
  u = L.CLogicalStmt(0, 0, 1, ['é', ''], [1, 201], [(0, 0), (0, 2)], 0, 0, 0, None)
  assert u._GetEndPosition(0) == (0, 2) and u.GetTokenType(1) == 201


def test_get_exp_logicals_filters(L):
  [s] = L.LogicalsForText("x = f'{a}' + f'''{\nb\n}'''\n", 5)
  a, b = s.GetExpLogicals()
  assert (a.fFirstLine, a.fFirstCol, a._GetEndPosition()) == (5, 7, (0, 8))
  assert s.GetExpLogicals() is s.GetExpLogicals()
  assert s.GetExpLogicals(5) == (a, b)
  assert s.GetExpLogicals(6) == (b,) and s.GetExpLogicals(7) == (b,)
  assert s.GetExpLogicals(4) == () and s.GetExpLogicals(8) == ()
  assert s.GetExpLogicals(5, 7) == (a,) and s.GetExpLogicals(5, 8) == (a,)
  assert s.GetExpLogicals(5, 6) == () and s.GetExpLogicals(5, 9) == ()
  assert s.GetExpLogicals(6, 40) == (b,)
  assert s.GetExpLogicals(7, 0) == (b,) and s.GetExpLogicals(7, 1) == ()
  with pytest.raises(ValueError, match='Must specify a lineno when specifying a col'):
    s.GetExpLogicals(col=3)
  [plain] = L.LogicalsForText('x = 1\n')
  assert plain.GetExpLogicals() == () and plain.GetExpLogicals(0) == ()
  with pytest.raises(ValueError):
    plain.GetExpLogicals(col=3)
  [nested] = L.LogicalsForText("f'{f'{y}'}'\n")
  outer, inner = nested.GetExpLogicals()
  assert nested.GetExpLogicals(0, 6) == (outer, inner)
  assert s._JoinAndReplaceFstringTokens([], [], [], '') is None


def test_words(L):
  [s] = L.LogicalsForText("x = foo('bar baz')  # see here\n")
  assert s._GetWords(True) == (['x', 'foo'], ['bar', 'baz'], ['see', 'here'])
  [s] = L.LogicalsForText("y = f'a {b} c'\n")
  assert s._GetWords(True) == (['y', 'b'], ['a', 'c'], [])
  [s] = L.LogicalsForText("b'x y' + r'x y'\n")
  assert s._GetWords(False)[1] == ['x', 'y', 'x', 'y']
  [s] = L.LogicalsForText('x = []  # type: List[int]\n')
  assert s._GetWords(False) == (['x'], [], ['type', 'List', 'int'])
  assert s._GetWords(True) == (['x', 'List', 'int'], [], ['type', 'List', 'int'])
  [s] = L.LogicalsForText("x = '--' # ..\n")
  assert s._GetWords(True) == (['x'], [], [])


def test_update_word_dicts(L):
  [s] = L.LogicalsForText("x = x + 'a'  # c\n")
  code, strs, comments = {'x': 1, 'q': 3}, {}, {'c': -1}
  s.UpdateWordDicts(1, code, strs, comments)
  assert (code, strs, comments) == ({'x': 3, 'q': 3}, {'a': 1}, {})
  s.UpdateWordDicts(-1, code, strs, comments)
  assert (code, strs, comments) == ({'x': 1, 'q': 3}, {}, {'c': -1})
  d = {'w': 2}
  s._UpdateSingleWordDict(-1, ['v'], d)
  s._UpdateSingleWordDict(0, ['u', 'w'], d)
  assert d == {'w': 2, 'v': -1}
  s._UpdateSingleWordDict(1, [], None)
  with pytest.raises(AttributeError, match="'get'"):
    s._UpdateSingleWordDict(1, ['a'], None)
  with pytest.raises(TypeError, match='not iterable'):
    s._UpdateSingleWordDict(1, None, {})
  with pytest.raises(TypeError, match="Argument 'word_dict' has incorrect type"):
    s._UpdateSingleWordDict(1, ['a'], [])
  with pytest.raises(TypeError):
    s._UpdateSingleWordDict(1, ['a'], {'a': 'x'})
  with pytest.raises(TypeError, match=r'UpdateWordDicts\(\) takes exactly 4 positional arguments \(1 given\)'):
    s.UpdateWordDicts(1)


def test_end_position_helper_is_looked_up_at_call_time(L, monkeypatch):
  s = L.CLogicalStmt(0, 0, 1, ['ab'], [1], [(0, 0)], 0, 0, 0, None)
  monkeypatch.setattr(L, 'FindTokenEndPosition', lambda tok, start: ('end', tok, start))
  assert s._GetEndPosition() == ('end', 'ab', (0, 0))
