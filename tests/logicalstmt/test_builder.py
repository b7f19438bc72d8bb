"""CreateLogical and its builder: token normalisation, the pool, the type
finder and the embedded expression statements."""
import gc

import pytest

pytestmark = pytest.mark.native

BS = '\\'


def Builders(L):
  gc.collect()
  return sum(1 for o in gc.get_objects() if type(o) is L._CLogicalStmtBuilder)


@pytest.mark.parametrize('toks, ids, expected', [
    ([], [], ('blank line', None)),
    ([BS, 'async'], [203, 1], ('blank line', None)),
    (['class', BS, 'Foo', ':'], None, ('class definition', 'Foo')),
    (['async', 'def', 'f', '(', ')', ':'], None, ('function definition', 'f')),
    (['def', '('], None, ('unknown', None)),
    (['def'], None, ('unknown', None)),
    (['type', 'X', '=', 'int'], None, ('type', None)),
    (['type', '(', 'x', ')'], None, ('unknown', None)),
    (['type', '=', '1'], None, ('assignment', None)),
    (['match', '=', '1'], None, ('assignment', None)),
    (['case', '=', '2'], None, ('assignment', None)),
    (['match', 'x', ':'], None, ('match', None)),
    (['case', '_', ':'], None, ('case', None)),
    (['f', '(', 'a', '=', '1', ')'], None, ('unknown', None)),
    (['x', '=', 'f', '(', 'a', '=', '1', ')'], None, ('assignment', None)),
    (['d', '[', 'k', ']', '=', 'v'], None, ('assignment', None)),
    (['x', '+=', '1'], None, ('unknown', None)),
    (['x', ':', 'int'], None, ('unknown', None)),
    (['x', ':', 'int', '=', '0'], None, ('assignment', None)),
    (['# c'], None, ('comment', None)),
    (["'a'", BS, '"b"'], None, ('string expression', None)),
    (["'a'", '# c'], None, ('unknown', None)),
    ([')', '=', '1'], None, ('unknown', None)),
    (['print', '=', '1'], None, ('print', None)),
    (['async', 'for', 'x', 'in', 'y', ':'], None, ('for statement start', None)),
    (['async', 'with', 'x', ':'], None, ('with block start', None)),
    (['else', ':'], None, ('else statement start', None)),
    (['@', 'dec'], None, ('unknown', None)),
])
def test_type_finder(stmt, toks, ids, expected):
  s = stmt(toks, ids)
  assert (s.fType, s.fLocalScopeName) == expected


KEYWORD_TYPES = {
    'if': 'kIfBeginning', 'else': 'kElseBeginning', 'while': 'kWhileBeginning',
    'for': 'kForBeginning', 'pass': 'kPass', 'raise': 'kRaise', 'break': 'kBreak', 'try': 'kTry',
    'except': 'kExcept', 'finally': 'kFinally', 'return': 'kReturn', 'import': 'kImport',
    'assert': 'kAssert', 'from': 'kFromImport', 'print': 'kPrint', 'del': 'kDelete',
    'elif': 'kElifBeginning', 'continue': 'kContinue', 'with': 'kWith',
}


@pytest.mark.parametrize('keyword', sorted(KEYWORD_TYPES))
def test_keyword_types(L, stmt, keyword):
  # The first token decides, whatever follows (a "=" included).
  s = stmt([BS, keyword, 'x', '=', '1'])
  assert (s.fType, s.fLocalScopeName) == (getattr(L, KEYWORD_TYPES[keyword]), None)


def test_fstring_counts_as_string_but_unterminated_does_not(L):
  [s] = L.LogicalsForText("f'a{x}' 'b'\n")
  assert s.fType == 'string expression'
  [s] = L.LogicalsForText("f'a{x}\n")
  assert s.fType == 'unknown'
  assert s.fToks[0].startswith(L.kErrorTokenPrefix) and s.fTokTypes[0] == 201


def test_given_type_and_scope(stmt):
  s = stmt(['class', 'A', ':'], ltype='unknown', local_scope=None)
  assert (s.fType, s.fLocalScopeName) == ('unknown', None)
  s = stmt(['class', 'A', ':'], ltype='pass')
  assert (s.fType, s.fLocalScopeName) == ('pass', 'A')
  s = stmt(['x'], local_scope='S')
  assert (s.fType, s.fLocalScopeName) == ('unknown', 'S')


def test_token_normalisation(L):
  long39, long40 = 'a' * 39, 'b' * 40
  toks = [b'x', ''.join(['a'] * 39), ''.join(['b'] * 40)]
  ids, pos = [1, 1, 1], [(0, 0), (0, 2), (0, 42)]
  s = L.CreateLogical(0, 0, 1, toks, ids, pos, 0, 0, 0, None)
  assert s.fToks == ('x', long39, long40)
  assert toks[0] == b'x' and isinstance(ids, list)
  t = L.CreateLogical(0, 0, 1, tuple(toks), tuple(ids), tuple(pos), 0, 0, 0, None)
  assert t.fToks == s.fToks and t.fPositions == s.fPositions
  with pytest.raises(TypeError, match='Expected unicode, got int'):
    L.CreateLogical(0, 0, 1, [5], [1], [(0, 0)], 0, 0, 0, None)
  with pytest.raises(TypeError, match='Expected unicode, got bytes'):
    L.CreateLogical(0, 0, 1, [], [], [], 0, 0, 0, b'x')
  with pytest.raises(TypeError, match=r'CreateLogical\(\) takes at most 14 positional arguments'):
    L.CreateLogical(*range(15))


def test_interning_boundary(L):
  import sys
  a39 = ''.join(['q'] * 39)
  a40 = ''.join(['r'] * 40)
  s = L.CreateLogical(0, 0, 1, [a39, a40], [1, 1], [(0, 0), (0, 40)], 0, 0, 0, None)
  assert s.fToks[0] is sys.intern(''.join(['q'] * 39))
  assert s.fToks[1] is a40


def test_pool_grows_with_nesting_and_drops_failed_builders(L):
  L.LogicalsForText("x = 1\n")
  base = Builders(L)
  L.LogicalsForText("x = f'{f'{y}'}'\n")  # three builds at once
  assert Builders(L) == max(base, 3)
  before = Builders(L)
  with pytest.raises(TypeError):
    L.CreateLogical(0, 'x', 1, [], [], [], 0, 0, 0, None)
  assert Builders(L) == before - 1


def test_builder_methods_and_pickle(L):
  import pickle
  b = L._ObtainLogicalStmtBuilder()
  s = b.CreateLogical(0, 3, 1, ['x', '=', "f'{a}'"], [1, 22, 61], [(0, 0), (0, 2), (0, 4)],
                      0, 0, 0, "x = f'{a}'\n")
  assert s.fToks == ('x', '=', "f'{a}'") or s.fToks[0] == 'x'
  assert b.fFirstLine == 3 and b.fLineText == "x = f'{a}'\n"
  c = pickle.loads(pickle.dumps(b))
  assert c.fOrigToks == b.fOrigToks and c.fFirstLine == 3
  assert b._FindFstringEnd([61, 62, 61, 63, 63], 0) == 4
  assert b._FindFstringEnd([61, 62], 0) == -1
  assert L._ReleaseLogicalStmtBuilder(b) is None


@pytest.mark.parametrize('comment, offset', [
    ('# type: List[int]', 7), ('#type:int', 6), ('#\ttype: x', 7), ('# type:', 7),
    ('# the type: int', -1), ('#: type: int', -1), ('# Type: int', -1), ('', -1), ('#', -1),
])
def test_type_comment_offset(L, comment, offset):
  assert L._CLogicalStmtBuilder()._FindCommentedTypeHintOffset(comment) == offset


def test_commented_type_hint(L):
  [s] = L.LogicalsForText('x = []  # type: List[int]\n', 4)
  [h] = s.GetExpLogicals()
  assert (h.fType, h.fFirstLine, h.fFirstCol) == ('commented type hint', 4, 15)
  assert h.fLineText == ' ' * 16 + 'List[int]'
  assert h.fToks == ('List', '[', 'int', ']')
  assert h.fPositions == ((0, 16), (0, 20), (0, 21), (0, 24))
  assert h.fEndPosition == (0, 25) and h.fLineCount == 1


@pytest.mark.parametrize('comment, toks', [
    ('# type: ignore', ('ignore',)),
    ('# type: int  # note', ('int', '# note')),
    ('# type:', ()),
])
def test_commented_hint_tokens(L, comment, toks):
  [s] = L.LogicalsForText('x = 1  ' + comment + '\n')
  [h] = s.GetExpLogicals()
  assert h.fToks == toks


def test_stringified_type_hints(L):
  [s] = L.LogicalsForText("def f(a: 'int') -> 'List[int]':\n")
  a, r = s.GetExpLogicals()
  assert (a.fType, a.fFirstCol, a.fLineText, a.fToks, a.fPositions) == (
      'stringified type hint', 10, ' ' * 10 + 'int', ('int',), ((0, 10),))
  assert r.fFirstCol == 20 and r.fToks == ('List', '[', 'int', ']')
  [s] = L.LogicalsForText("x: r'''int''' = 1\n")
  [h] = s.GetExpLogicals()
  assert h.fFirstCol == 7 and h.fToks == ('int',)
  # an unterminated annotation: its contents up to the end of the token
  [s] = L.LogicalsForText("x: '''List[\nint")
  [h] = s.GetExpLogicals()
  assert h.fFirstCol == 6 and h.fLineText == ' ' * 6 + 'List[\nint'
  # row 0 throughout: a column counts from the start of the whole text
  assert h.fToks == ('List', '[', '\n', 'int')
  assert h.fPositions == ((0, 6), (0, 10), (0, 11), (0, 12))
  assert h.fLineCount == 1 and h.fEndPosition == (1, 3)


@pytest.mark.parametrize('src, n', [
    ("x = ['a']\n", 0),               # inside square brackets
    ("f(a='b')\n", 0),                # inside a call
    ("def f(a=g(b: 'c')): pass\n", 0),  # nested parentheses
    ("async def f(a: 'int') -> 'str': pass\n", 1),  # only the return annotation
    ("'a'\n", 0),
    ("x: f'{y}' = 1\n", 0),          # a joined f-string is no hint
    ("else:'x'\n", 0),               # a compound header's ":" annotates nothing
    ("class C: 'doc'\n", 0),
    ("f = lambda x: 'y'\n", 0),      # nor a lambda's, however many parameters
    ("f = lambda x, y: 'y'\n", 0),
    ("g = lambda x: lambda y: 'z'\n", 0),
    ("def f(a=lambda: 0, b: 'int' = 1): pass\n", 1),  # the lambda ended at its ":"
    (":'a'\n", 0),                   # the string is the second token
])
def test_which_strings_are_hints(L, src, n):
  [s] = L.LogicalsForText(src)
  hints = [e for e in s.GetExpLogicals() if e.fType == 'stringified type hint']
  assert len(hints) == n


def test_hint_on_second_line_and_non_ascii_prefix(L):
  [s] = L.LogicalsForText("def f(a,\n      b: 'int'): pass\n", 10)
  [h] = s.GetExpLogicals()
  assert h.fFirstLine == 11 and h.fPositions == ((0, 10),) and h.fFirstCol == 10
  [s] = L.LogicalsForText("é = 1  # type: int\n")
  [h] = s.GetExpLogicals()
  assert h.fFirstCol == 15 and h.fLineText == ' ' * 15 + 'int'
  assert h.fPositions == ((0, 15),)


def test_fstring_fields(L):
  [s] = L.LogicalsForText("s = f'a{x!r:>{w}}b'\n")
  assert s.fToks == ('s', '=', "f'a{x!r:>{w}}b'") and s.fTokTypes == (1, 22, 3)
  info = s._fEmbeddedExpInfo
  assert len(info.fAllToks) == 16 and info.fAllTokTypes[2] == 61 and info.fAllTokTypes[15] == 63
  x, w = s.GetExpLogicals()
  assert (x.fType, x.fLineText, x.fFirstCol, x.fEndPosition, x.fToks) == (
      'f-string field', ' ' * 8 + 'x', 8, (0, 9), ('x',))
  assert (w.fLineText, w.fFirstCol, w.fEndPosition) == (' ' * 14 + 'w', 14, (0, 15))


@pytest.mark.parametrize('src, fields', [
    ("f'{{x}}'", []),
    ("f'{}'", [()]),
    ("f'{=}'", [()]),
    ("f'{!r}'", [()]),
    ("f'{:>3}'", [()]),
    ("f'{x=}'", [('x',)]),
    ("f'{x = }'", [('x',)]),
    ("f'{x!r}'", [('x',)]),
    ("f'{x=:>{w}}'", [('x',), ('w',)]),
    ("f'{d[1:2]}'", [('d', '[', '1', ':', '2', ']')]),
    ("f'{(lambda y: y)(1)}'", [('(', 'lambda', 'y', ':', 'y', ')', '(', '1', ')')]),
    ("f'{ {1: 2}[1] }'", [('{', '1', ':', '2', '}', '[', '1', ']')]),
    ("f'{lambda y: y}'", [('lambda', 'y')]),
    ("f'{x:=5}'", [('x', ':=', '5')]),
    ("f'{a!=b}'", [('a', '!=', 'b')]),
    ("f'{f'{y}'}'", [("f'{y}'",), ('y',)]),
    ("f'a' + f'b{c}'", [('c',)]),
])
def test_fstring_field_tokens(L, src, fields):
  [s] = L.LogicalsForText(src + '\n')
  assert [e.fToks for e in s.GetExpLogicals()] == fields
  assert s._fEmbeddedExpInfo is not None
  for e in s.GetExpLogicals():
    if not e.fToks:
      assert e.fLineText == '' and e.fLineCount == 1


def test_multiline_field_and_unterminated_fstring(L):
  [s] = L.LogicalsForText("x = f'''a{\n  y\n}'''\n", 5)
  [e] = s.GetExpLogicals()
  assert e.fFirstLine == 5 and e.fLineCount == 3 and e.fFirstCol == 10
  assert e.fToks == ('\n', 'y', '\n') and e.fPositions == ((0, 10), (1, 2), (1, 3))
  assert e.fLineText == ' ' * 10 + '\n  y\n'
  [s] = L.LogicalsForText("x = f'a{y + z")
  assert s.fToks[2] == L.kErrorTokenPrefix + "f'a{y + z" and s.fTokTypes[2] == 201
  [e] = s.GetExpLogicals()
  assert e.fToks == ('y', '+', 'z') and e.fEndPosition == (0, 13)


def test_statement_without_embedded_expressions_has_no_record(L):
  [s] = L.LogicalsForText("x = 'a'  # plain\n")
  assert s._fEmbeddedExpInfo is None and s.GetExpLogicals() == ()


def test_nested_type_comments_are_bounded(L):
  # Each "type:" comment holds the next one; without a cap every level would
  # start one more build and copy the rest of the line.
  line = 'x = 1  ' + '# type: int  ' * 8000 + '\n'
  assert len(line) > 100000
  [s] = L.LogicalsForText(line)
  hints = s.GetExpLogicals()
  assert 0 < len(hints) <= 30
  line = 'x: "' + 'y: \\"' * 2000 + '"\n'
  L.LogicalsForText(line)  # must not crash


def test_error_token_ends_the_field_scan(L):
  [s] = L.LogicalsForText("x = f'{a $ b} {c}'\n")
  [e] = s.GetExpLogicals()
  assert e.fToks == ('a', '$') and e.fEndPosition == (0, 11)


def test_source_text_helpers(L):
  b = L._ObtainLogicalStmtBuilder()
  b.CreateLogical(0, 0, 1, ['é', '=', '1', '# c'], [1, 22, 2, 202], [(0, 0), (0, 3), (0, 5), (0, 8)],
                  0, 0, 0, 'é = 1  # c\n')
  assert b._GetSpacePrefix(0, 4) == '   '
  assert b._GetOrigStrForTokens(0, 3) == 'é = 1'
  assert b._GetOrigStrForTokens(1, 4) == '= 1  # c\n'
  assert b._GetBytesForRow(-1) == 'é = 1  # c\n'.encode()
  with pytest.raises(IndexError):
    b._GetBytesForRow(1)
  L._ReleaseLogicalStmtBuilder(b)


@pytest.mark.parametrize('src', [
    'x = ' + "f'{" * 140 + '1' + "}'" * 140 + '\n',
    'x = f"' + '{x:{y:' * 70 + '}}' * 70 + '"\n',
    'x = ' + '(' * 50000 + ')' * 50000 + '\n',
])
def test_deep_nesting_is_bounded(L, src):
  [s] = L.LogicalsForText(src)
  assert len(s.GetExpLogicals()) <= 200


def test_only_builders_enter_the_pool(L):
  # Anything else in the pool would be used as a builder by the next build.
  with pytest.raises(TypeError, match="Argument 'builder' has incorrect type"):
    L._ReleaseLogicalStmtBuilder(object())
  with pytest.raises(TypeError):
    L._ReleaseLogicalStmtBuilder(None)
  assert L.SingleLogicalForText('x = 1').fType == 'assignment'


def test_building_with_an_idle_pooled_builder_fails_cleanly(L):
  # The nested builds take the same builder from the pool and replace its
  # lists under the outer build: an error, never a crash.
  b = L._ObtainLogicalStmtBuilder()
  L._ReleaseLogicalStmtBuilder(b)
  src = "x = f'{a}' + f'{b}'"
  info = L.SingleLogicalForText(src)._fEmbeddedExpInfo
  try:
    b.CreateLogical(0, 0, 1, list(info.fAllToks), list(info.fAllTokTypes),
                    list(info.fAllPositions), 0, 0, 0, src)
  except IndexError:
    pass


def test_subclassed_builder_overrides_are_called(L):
  calls = []

  class Builder(L._CLogicalStmtBuilder):
    def _FindLogicalStmtType(self):
      calls.append('type')
      return ('pass', 'scope')

    def _FindCommentedTypeHintOffset(self, s):
      calls.append(s)
      return -1

    def _GetSpacePrefix(self, row, col):
      return '.' * col

  b = Builder()
  s = b.CreateLogical(0, 1, 1, ['x', "f'{y}'", '# type: int'], [1, 3, 202],
                      [(0, 0), (0, 2), (0, 9)], 0, 0, 0, "x f'{y}' # type: int")
  assert (s.fType, s.fLocalScopeName) == ('pass', 'scope')
  assert calls == ['# type: int', 'type']
  assert s.GetExpLogicals() == ()
  b = Builder()
  s = b.CreateLogical(0, 1, 1, ['x', '=', "f'", '{', 'y', '}', "'"], [1, 22, 61, 26, 1, 27, 63],
                      [(0, 0), (0, 2), (0, 4), (0, 6), (0, 7), (0, 8), (0, 9)], 0, 0, 0,
                      "x = f'{y}'")
  [field] = s.GetExpLogicals()
  assert field.fLineText == '.......y' and s.fType == 'pass'
  # Builders the module makes are of the class itself: no override lookups.
  assert type(L._ObtainLogicalStmtBuilder()) is L._CLogicalStmtBuilder


def ReleasedTwiceByTheCaller(L):
  b = L._ObtainLogicalStmtBuilder()
  L._ReleaseLogicalStmtBuilder(b)
  L._ReleaseLogicalStmtBuilder(b)


def ReleasedByItsOwnOverride(L):
  class Builder(L._CLogicalStmtBuilder):
    def CreateLogical(self, *args, **kw):
      stmt = L._CLogicalStmtBuilder.CreateLogical(self, *args, **kw)
      L._ReleaseLogicalStmtBuilder(self)  # and the pool releases it after the build
      return stmt

  L._ReleaseLogicalStmtBuilder(Builder())
  L.LogicalsForText('x = 1\n')


@pytest.mark.parametrize('release_twice', [ReleasedTwiceByTheCaller, ReleasedByItsOwnOverride])
def test_a_builder_released_twice_enters_the_pool_once(L, release_twice):
  # Pooled twice, one builder would serve a build and the nested build of
  # its f-string field at once.
  release_twice(L)
  [s] = L.LogicalsForText("x = f'{f'{y}'}'\n")
  assert [e.fToks for e in s.GetExpLogicals()] == [("f'{y}'",), ('y',)]
  first, second = L._ObtainLogicalStmtBuilder(), L._ObtainLogicalStmtBuilder()
  assert first is not second
