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
