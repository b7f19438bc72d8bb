"""The splitter's native grouping called directly: what the factory raises,
what it is given for texts at the edges and for unfinished code, what that
costs, and what the call accepts."""
import sys
import weakref

import pytest

import split_diff
from parsetools import _logicalsplit

pytestmark = pytest.mark.native


def Args(*args):
  return args


class Stmt:

  def __init__(self, args):
    self.args = args


@pytest.mark.parametrize('fail_at', [1, 3])
def test_factory_error_propagates_and_the_split_lets_go(fail_at):
  # Non-ASCII names are tokens of their own (no shared text), so their
  # reference counts show whether the splitter still holds its token list.
  data = 'ξλ = (1,\n      2)\n\nαβγ = 2  # c\nδ = 3\n'.encode()
  first_lineno = 10**30
  calls, made = [], []

  def Create(*args):
    calls.append(args)
    if len(calls) == fail_at:
      raise KeyError('boom')
    stmt = Stmt(args)
    made.append(weakref.ref(stmt))
    return stmt

  refs_before = sys.getrefcount(data), sys.getrefcount(first_lineno)
  with pytest.raises(KeyError, match='boom'):
    _logicalsplit.Split(data, first_lineno, Create, False, False)
  assert len(calls) == fail_at
  _logicalsplit.Split(b'pass\n', 1, Args, False, False)  # the tokenizer keeps its last text
  assert (sys.getrefcount(data), sys.getrefcount(first_lineno)) == refs_before
  assert all(ref() is None for ref in made)    # the statements made before
  for args in calls:
    # Held by the call's tuple (a token by its list and the loop) alone, apart
    # from getrefcount's argument.
    assert [sys.getrefcount(args[i]) for i in (3, 4, 5)] == [2, 2, 2]
    assert [sys.getrefcount(t) for t in args[3] if not t.isascii()] in ([3], [])


@pytest.mark.parametrize('data', ['x = 1\n', bytearray(b'x = 1\n'), memoryview(b'x = 1\n'), None])
def test_data_is_bytes(data):
  with pytest.raises(TypeError):
    _logicalsplit.Split(data, 1, Args, False, False)


def test_many_lines_and_a_long_line():
  nblank = 200000
  stmts = _logicalsplit.Split(b'\n' * nblank + b'x = 1', 1, Args, False, False)
  assert len(stmts) == nblank + 1
  assert stmts[-1][:4] == (0, nblank + 1, 1, ['x', '=', '1'])
  assert stmts[nblank - 1] == (0, nblank, 1, [], [], [], False, False, False, '')
  assert _logicalsplit.Split(b'\n' * nblank, 1, Args, True, False) == []

  nitems = 500000
  line = b'  x = [' + b'1, ' * nitems + b']'
  [stmt] = _logicalsplit.Split(line + b'\n', 1, Args, False, False)
  assert stmt[:3] == (2, 1, 1)
  assert len(stmt[3]) == 2 + 1 + 2 * nitems + 1
  assert stmt[5][-1] == (0, len(line) - 1)
  assert stmt[9] == line.decode()


@pytest.mark.parametrize('src, toks, positions, line_count', [
    ('x = f"{a', ['x', '=', 'f"', '{', 'a'], [(0, 0), (0, 2), (0, 4), (0, 6), (0, 7)], 1),
    # A line break in an open replacement field stays a token of it.
    ('z = f"""{a +\n  b', ['z', '=', 'f"""', '{', 'a', '+', '\n', 'b'],
     [(0, 0), (0, 2), (0, 4), (0, 8), (0, 9), (0, 11), (0, 12), (1, 2)], 2),
    ('y = 1 + \\', ['y', '=', '1', '+', '\\'], [(0, 0), (0, 2), (0, 4), (0, 6), (0, 8)], 1),
])
def test_text_ending_inside_an_fstring_or_after_a_backslash(src, toks, positions, line_count):
  [stmt] = _logicalsplit.Split(src.encode(), 5, Args, False, False)
  assert stmt[1:4] == (5, line_count, toks)
  assert stmt[5] == positions
  assert stmt[8] is True
  assert stmt[9] == src.rstrip('\n')


@pytest.mark.parametrize('tok, unterminated', [
    ("'abc'", False), ('rb"abc"', False), ("'''a'''", False), ('""', False),
    ("'abc", True), ("f'''a''", True), ("'''", True), ("''''", True), ('"', True),
    ('name', False), ('rb', False), ('', False), ("'é", True), ("Fr'é'", False),
])
def test_is_unterminated_string(tok, unterminated):
  assert _logicalsplit.IsUnterminatedString(tok) is unterminated


# A single-quoted string, f-strings included, ends at its line's end unless
# the line break is escaped: the statement ends there, brackets open or
# not, and the next line starts a statement of its own. Only the code of a
# replacement field may span lines, when a later line ends the f-string.
# Rows: (first line, line count, incomplete, tokens).
SINGLE_QUOTED = [
    ("x = 'abc\ny = 1\nz = 'q'\n",
     [(1, 1, True, ['x', '=', "'abc"]), (2, 1, False, ['y', '=', '1']),
      (3, 1, False, ['z', '=', "'q'"])]),
    ("x = f'{a'\ny = 1\n",
     [(1, 1, True, ['x', '=', "f'", '{', 'a', "'"]), (2, 1, False, ['y', '=', '1'])]),
    ("y = Fr'a{Foo.bar'\ny = 1\n",
     [(1, 1, True, ['y', '=', "Fr'", 'a', '{', 'Foo', '.', 'bar', "'"]),
      (2, 1, False, ['y', '=', '1'])]),
    ("f(1, 'ab\n    2)\ny = 1\n",
     [(1, 1, True, ['f', '(', '1', ',', "'ab"]), (2, 1, False, ['2', ')']),
      (3, 1, False, ['y', '=', '1'])]),
    ("x = f'ab\ny = 1\n", [(1, 1, True, ['x', '=', "f'", 'ab']), (2, 1, False, ['y', '=', '1'])]),
    ("x = f'{a:\n}'\ny = 1\n",
     [(1, 1, True, ['x', '=', "f'", '{', 'a', ':']), (2, 1, True, ['}', "'"]),
      (3, 1, False, ['y', '=', '1'])]),
    ("x = f'{a # c\ny = 1\n",
     [(1, 1, True, ['x', '=', "f'", '{', 'a', '# c']), (2, 1, False, ['y', '=', '1'])]),
    # An open field read on ends at its first line when it stays open, when
    # a def line no deeper than it comes, or when an f-string nested in it
    # spans lines too: the lines after it keep their own tokens.
    ("x = f'{a\ny = 1\ndef g(): pass\n",
     [(1, 1, True, ['x', '=', "f'", '{', 'a']), (2, 1, False, ['y', '=', '1']),
      (3, 1, False, ['def', 'g', '(', ')', ':', 'pass'])]),
    ("x = f'{(\ndef g(): pass\n)}'\n",
     [(1, 1, True, ['x', '=', "f'", '{', '(']), (2, 1, False, ['def', 'g', '(', ')', ':', 'pass']),
      (3, 1, True, [')', '}', "'"])]),
    ("x = f'{f'{a\n}'}'\ny = 1\n",
     [(1, 1, True, ['x', '=', "f'", '{', "f'", '{', 'a']), (2, 1, False, ['}', "'}'"]),
      (3, 1, False, ['y', '=', '1'])]),
    ("x = f'''{'a\n'}'''\ny = 1\n",
     [(1, 1, True, ['x', '=', "f'''", '{', "'a"]), (2, 1, False, ["'}'", "''"]),
      (3, 1, False, ['y', '=', '1'])]),
    # An open call before the string ends by the rules of a text that ends
    # there.
    ("def f(a,\n  u = 'a\nclass K: pass\n",
     [(1, 2, True, ['def', 'f', '(', 'a', ',', 'u', '=', "'a"]),
      (3, 1, False, ['class', 'K', ':', 'pass'])]),
    # What goes on: an escaped line break, a field that a later line closes,
    # a triple-quoted string.
    ("x = 'ab\\\ncd'\ny = 1\n",
     [(1, 2, False, ['x', '=', "'ab\\\ncd'"]), (3, 1, False, ['y', '=', '1'])]),
    ("x = f'{(\n  1 +\n  2\n)}'\ny = 1\n",
     [(1, 4, False, ['x', '=', "f'", '{', '(', '\n', '1', '+', '\n', '2', '\n', ')', '}', "'"]),
      (5, 1, False, ['y', '=', '1'])]),
    ("x = '''a\nb\n", [(1, 2, True, ['x', '=', "'''a\nb\n"])]),
    # Blank lines at the end of the text after a statement left open are its
    # lines: the continuation being typed.
    ('f(1,\n    ', [(1, 2, True, ['f', '(', '1', ','])]),
    ('f(1,\n\n  \n', [(1, 3, True, ['f', '(', '1', ','])]),
]


@pytest.mark.parametrize('src, rows', SINGLE_QUOTED)
@pytest.mark.parametrize('crlf', [False, True])
def test_single_quoted_strings_end_at_their_line(src, rows, crlf):
  if crlf:
    src = src.replace('\n', '\r\n')
    rows = [(first, count, incomplete, [t.replace('\n', '\r\n') for t in toks])
            for first, count, incomplete, toks in rows]
  stmts = _logicalsplit.Split(src.encode(), 1, Args, False, False)
  assert [(s[1], s[2], s[8], s[3]) for s in stmts] == rows


# Unfinished code: statements left open to the end of the text and strings
# that no quote closes, each cut short and the rest split afresh.
UNFINISHED = [
    (split_diff.OpenCalls, [(1, 1, False), (2, 1, True), (3, 1, False), (4, 1, False),
                            (5, 1, True), (6, 1, False)]),
    (split_diff.DeepFirstLine, [(1, 1, True), (2, 1, False), (3, 1, False)]),
    (split_diff.DeeperLines, [(1, 3, True)]),
    (split_diff.OpenStrings, [(1, 1, True), (2, 1, False), (3, 1, True), (4, 1, False),
                              (5, 1, True)]),
    (split_diff.HeadsAfterBackslashes, [(1, 1, True), (2, 2, True), (4, 3, True)]),
    (split_diff.HeadLateInALongRun, [(1, 1, True), (2, 1, False), (3, 39, True), (42, 1, False),
                                     (43, 1, False), (44, 1, False)]),
    (split_diff.OpenQuotes, [(1, 1, True), (2, 1, True), (3, 1, True), (4, 1, True),
                             (5, 1, True)]),
    (split_diff.OpenFields, [(1, 1, True), (2, 1, True)]),
    (split_diff.LongOpenField, [(1, 1, True), (2, 1, False), (3, 1, False), (4, 1, False)]),
]


@pytest.mark.parametrize('shape, rows', UNFINISHED, ids=[u[0].__name__ for u in UNFINISHED])
def test_unfinished_code_splits_in_steps_that_grow_with_the_text(shape, rows):
  stmts = _logicalsplit.Split(shape(2).encode(), 1, Args, False, False)
  assert [(s[1], s[2], s[8]) for s in stmts] == rows
  # The steps the split takes (a count, not a time) per byte of text stay
  # flat as the text doubles: a cut never makes it read to the end again.
  per_byte = []
  for n in (500, 1000, 2000, 4000):
    data = shape(n).encode()
    _logicalsplit.Split(data, 1, Args, False, False)
    per_byte.append(_logicalsplit._SplitWork() / len(data))
  assert max(per_byte) < 1.25 * min(per_byte), per_byte


def test_fstrings_nested_too_deeply_leave_the_lines_after_them():
  nested = 'x'
  for _ in range(151):
    nested = "f'{" + nested + "}'"
  data = ('y = ' + nested + '\nclass K: ka = 1\n').encode()
  stmts = _logicalsplit.Split(data, 1, Args, False, False)
  assert [(s[1], s[3][:2], s[8]) for s in stmts] == [
      (1, ['y', '='], True), (2, ['class', 'K'], False)]
  assert stmts[0][4][-1] == 201  # the part too deep, as one error token
