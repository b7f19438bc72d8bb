"""Random and hostile input to every Python-visible entry point: wrong types,
mismatched token lists, odd positions and callbacks that change the objects
being read. Anything may raise; nothing may crash (the sanitizer build runs
these with more iterations through LOGICALSTMT_FUZZ_ITERATIONS)."""
import gc
import os
import random

import pytest

from tarvtest import fuzz_call

pytestmark = pytest.mark.native

ITERATIONS = int(os.environ.get('LOGICALSTMT_FUZZ_ITERATIONS', '300'))

SOURCES = [
    "s = f'a{x!r:>{w}}b' + f'{{}}'\n",
    "def f(a: 'int', *, b: \"List[str]\" = {}) -> 'X':  # type: (int) -> X\n",
    "x = f'''{\n  y\n}''' # type: ignore\n",
    "match p:\n",
    "x = f'a{y + z",
    "é = [f'{é!s:{1}}']  # type: List[é]\n",
    "class A(B, metaclass=M): x: 'int' = 1\n",
]

# What hostile input may raise; anything else (SystemError above all) fails.
ORDINARY = (TypeError, ValueError, IndexError, OverflowError, AttributeError)

IDS = [1, 2, 3, 7, 8, 9, 10, 11, 22, 26, 27, 51, 53, 59, 61, 62, 63, 201, 202, 203, -1, 2 ** 70]


class Index:
  """An integer whose conversion runs a callback."""

  def __init__(self, value, hook):
    self.value, self.hook = value, hook

  def __index__(self):
    self.hook()
    return self.value

  __int__ = __index__


def RawTokens(L, src):
  s = L.SingleLogicalForText(src)
  info = s._fEmbeddedExpInfo
  if info is None:
    return list(s.fToks), list(s.fTokTypes), list(s.fPositions), s.fLineText
  return list(info.fAllToks), list(info.fAllTokTypes), list(info.fAllPositions), s.fLineText


def BusyBuilders(L):
  return [o for o in gc.get_objects() if isinstance(o, L._CLogicalStmtBuilder)]


def Vandal(L, rng):
  """A callback that empties the lists of every builder or re-initialises a record."""
  def Hook():
    for b in BusyBuilders(L):
      for lst in (b.fToks, b.fTokTypes, b.fPositions, b.fListOfBytesForLineText):
        if isinstance(lst, list) and rng.random() < 0.5:
          del lst[rng.randrange(len(lst) + 1):]
  return Hook


def Mutate(L, rng, toks, ids, positions, text):
  toks, ids, positions = list(toks), list(ids), list(positions)
  for _ in range(rng.randrange(1, 4)):
    k = rng.randrange(7)
    if k == 0 and ids:
      ids[rng.randrange(len(ids))] = rng.choice(IDS)
    elif k == 1 and positions:
      positions[rng.randrange(len(positions))] = rng.choice([
          (-3, 0), (0, -5), (99, 99), [0, 1], (0,), (0, 1, 2), 'ab', None, (2 ** 63, 0),
          (0, Index(1, Vandal(L, rng)))])
    elif k == 2:
      for lst in (toks, ids, positions):
        if lst and rng.random() < 0.5:
          del lst[rng.randrange(len(lst)):]
    elif k == 3 and toks:
      toks[rng.randrange(len(toks))] = rng.choice(['', '{', "f'", '# type: x', b'\xff', "'a"])
    elif k == 4:
      text = rng.choice([None, '', '\r\n\r', text[: len(text) // 2] if text else text])
    elif k == 5 and ids:
      ids[rng.randrange(len(ids))] = Index(rng.choice(IDS[:-2]), Vandal(L, rng))
    elif k == 6 and toks:
      i = rng.randrange(len(toks))
      toks.insert(i, toks[i])
      ids.insert(i, ids[i] if i < len(ids) else 1)
      positions.insert(i, positions[i] if i < len(positions) else (0, 0))
  return toks, ids, positions, text


# Four seeds share the iterations, so that parallel runs spread them.
@pytest.mark.parametrize('seed', range(5, 9))
def test_create_logical_with_damaged_tokens(L, seed):
  rng = random.Random(seed)
  raw = [RawTokens(L, src) for src in SOURCES]
  for _ in range(max(1, ITERATIONS // 4)):
    args = Mutate(L, rng, *rng.choice(raw))
    try:
      s = L.CreateLogical(0, rng.choice([0, -1, 5]), 1, args[0], args[1], args[2], 0, 0, 0,
                          args[3])
    except (TypeError, ValueError, IndexError, OverflowError, UnicodeError, AttributeError):
      continue
    for call in (s.GetExpLogicals, s.Copy, lambda: s._GetWords(True),
                 lambda: s.GetExpLogicals(s.fFirstLine, 3), lambda: s.SetScopeName('m'),
                 lambda: s._GetEndPosition(), lambda: s.GetTokenType(-1, True)):
      try:
        call()
      except (TypeError, ValueError, IndexError, OverflowError):
        pass


VALUES = [None, 0, -1, 2 ** 40, 2 ** 80, 1.5, 'x', '', b'x', bytearray(b'x'), (), ('x',),
          ['x'], {'x': 1}, frozenset({'x'}), object(), iter([1]), ((0, 0),), [(0, 0)]]


def Functions(L, s, b):
  yield from (L.CreateLogical, L.CLogicalStmt, L._CEmbeddedExpInfo, L.LogicalsForText,
              L.SingleLogicalForText, L.NonNestedFindTokenIndex, L.NextNonIgnoredIndex,
              L.FindTokenEndPosition, L.FindMatchingTokenIndices, L.StripPyQuotes,
              L._GetWordsFromText, L.FindMatchOrCaseType, L.IsWhitespaceLogical,
              L.IsScopeStartLogical, L.IsEitherKindOfImport, L._ReconstructCLogicalStmt,
              L._ReconstructCEmbeddedExpInfo, L._ReconstructCLogicalStmtBuilder)
  for obj in (s, b, s._fEmbeddedExpInfo):
    for name in dir(obj):
      if name.startswith('__') and name not in ('__deepcopy__', '__reduce__', '__init__'):
        continue
      attr = getattr(obj, name)
      if callable(attr) and name not in ('CreateLogical',):
        yield attr


def test_every_function_with_random_arguments(L):
  rng = random.Random(7)
  src = SOURCES[0]
  for _ in range(max(1, ITERATIONS // 3)):
    s = L.SingleLogicalForText(src)
    b = L._CLogicalStmtBuilder()
    b.CreateLogical(0, 0, 1, *RawTokens(L, src)[:3], 0, 0, 0, src)
    for func in Functions(L, s, b):
      args = [rng.choice(VALUES) for _ in range(rng.randrange(5))]
      fuzz_call(func, *args, expect=ORDINARY)


@pytest.mark.parametrize('make_bad', [
    lambda L: L._CEmbeddedExpInfo([1, 'x', None], (), (), ()),
    lambda L: L._CEmbeddedExpInfo((), ('a',) * 3, (1, None, 'x'), ()),
    lambda L: L._CEmbeddedExpInfo([L.CLogicalStmt.__new__(L.CLogicalStmt)], (), (), ()),
    lambda L: L._CEmbeddedExpInfo.__new__(L._CEmbeddedExpInfo),
])
def test_records_holding_foreign_values_fail_cleanly(L, make_bad):
  s = L.CLogicalStmt(0, 0, 1, ['x'], [1], [(0, 0)], 0, 0, 0, None,
                     embedded_exp_info=make_bad(L))
  for call in (s.Copy, s.GetExpLogicals, lambda: s.GetExpLogicals(0, 0),
               lambda: s.SetScopeName('x'), lambda: s._GetWords(True),
               lambda: s.UpdateWordDicts(1, {}, {}, {})):
    try:
      call()
    except (TypeError, AttributeError, ValueError, IndexError):
      pass


def Reinit(s):
  s._Init(0, 0, 1, (), (), (), 0, 0, 0, None, None, None, end_position=None, first_col=0,
          local_scope=None)
  gc.collect()


def WordsWhileReinit(L):
  s = L.CLogicalStmt(0, 0, 1, [], [], [], 0, 0, 0, None)
  toks = tuple('w%d' % i + 'x' * 40 for i in range(3))
  s._Init(0, 0, 1, toks, (Index(1, lambda: Reinit(s)), 1, 1), ((0, 0),) * 3, 0, 0, 0, None,
          None, None, end_position=None, first_col=0, local_scope=None)
  return s._GetWords(True)


def EndPositionWhileReinit(L):
  class Idx:
    def __eq__(self, other):
      return False

    __lt__ = __ge__ = __eq__
    __hash__ = object.__hash__

    def __index__(self):
      Reinit(s)
      return 0

  s = L.CLogicalStmt(0, 0, 1, ['x' * 60], [1], [(0, 0)], 0, 0, 0, None)
  return s._GetEndPosition(Idx())


def InfoCopyWhileReinit(L):
  class Stmt:
    def Copy(self):
      info.__init__((), (), (), ())
      gc.collect()
      return self

  info = L._CEmbeddedExpInfo([Stmt() for _ in range(3)], (), (), ())
  return info.Copy()


def TypeFinderWhileRebuilding(L):
  class NameId(int):
    def __eq__(self, other):
      for b in BusyBuilders(L):
        if isinstance(b.fToks, list) and b.fToks[:1] == ['type']:
          b.CreateLogical(0, 0, 1, [], [], [], 0, 0, 0, None)
      gc.collect()
      return False

    __hash__ = int.__hash__

  return L.CreateLogical(0, 1, 1, ['type', 'X' * 45, '=', 'y' * 50], [1, NameId(1), 22, 1],
                         [(0, 0)] * 4, 0, 0, 0, None)


def FstringWhileListsShrink(L):
  def Hook():
    for b in BusyBuilders(L):
      if isinstance(b.fToks, list) and len(b.fToks) == 2:
        b.fToks.clear()
  return L.CreateLogical(0, 0, 1, ["f'", 'x'], [Index(61, Hook), 62], [(0, 0), (0, 2)], 0, 0,
                         0, "f'x")


def SourceTextWhileRebuilding(L):
  text = "x = f'{y}'"

  def Hook():
    for b in BusyBuilders(L):
      if b.fLineText == text:
        b.CreateLogical(0, 0, 1, [], [], [], 0, 0, 0, None)
  return L.CreateLogical(0, 0, 1, ['x', '=', "f'", '{', 'y', '}', "'"],
                         [1, 22, 61, 26, 1, 27, 63],
                         [(0, 0), (0, 2), (0, Index(4, Hook)), (0, 6), (0, 7), (0, 8), (0, 9)],
                         0, 0, 0, text)


def FstringEndWhileRebuilding(L):
  def Hook():
    for b in BusyBuilders(L):
      if b.fLineText == "f'a'":
        b.CreateLogical(0, 0, 1, [], [], [], 0, 0, 0, None)
        gc.collect()
  return L.CreateLogical(0, 0, 1, ["f'", 'a', "'"], [61, Index(62, Hook), 63],
                         [(0, 0), (0, 2), (0, 3)], 0, 0, 0, "f'a'")


@pytest.mark.parametrize('case', [FstringEndWhileRebuilding, WordsWhileReinit, EndPositionWhileReinit, InfoCopyWhileReinit,
                                  TypeFinderWhileRebuilding, FstringWhileListsShrink,
                                  SourceTextWhileRebuilding])
def test_callbacks_that_change_what_is_being_read(L, case):
  # Conversions and comparisons of the caller's objects run their code in the
  # middle of a read; the objects read must stay alive and in range.
  try:
    case(L)
  except (TypeError, IndexError, AttributeError):
    pass


def test_unpickled_states_with_foreign_fields(L):
  # Stored pickles are untrusted: every field may hold anything its check lets
  # through, and every method must then fail cleanly.
  rng = random.Random(3)
  values = [None, 0, -1, 'x', '', (), ('x',), (1,), ((0, 0),), (None,), ([0, 0],), [],
            [('a', 'b')], [1], 1.5, L._CEmbeddedExpInfo([], (), (), ()),
            L.CLogicalStmt.__new__(L.CLogicalStmt)]
  func, (cls, checksum, state) = L.SingleLogicalForText("x = f'{a}'  # type: int\n").__reduce__()
  bfunc, (bcls, bchecksum, bstate) = L._ObtainLogicalStmtBuilder().__reduce__()
  for _ in range(ITERATIONS * 5):
    s, b = list(state), list(bstate)
    for _ in range(rng.randrange(1, 5)):
      s[rng.randrange(len(s))] = rng.choice(values)
      b[rng.randrange(len(b))] = rng.choice(values + [['x'], [(0, 0)], [b'x\n']])
    for rebuild, calls in (
        (lambda: func(cls, checksum, tuple(s)),
         ('Copy()', 'GetExpLogicals()', 'GetExpLogicals(0, 0)', '_GetEndPosition()', 'fTokens',
          'GetTokenString(0, True)', 'GetTokenType(-1)', '_GetWords(True)',
          'UpdateWordDicts(1, {}, {}, {})', 'SetScopeName("s")', '__reduce__()')),
        (lambda: bfunc(bcls, bchecksum, tuple(b)),
         ('_FindLogicalStmtType()', '_FindAllExpLogicals()', '_GetOrigStrForTokens(0, 1)',
          '_GetSpacePrefix(0, 3)', '_FindFromSingleFstringField(0, 1)', '_PrepForListChanges()',
          '_IsTypeHintColonOrArrow(1, 0, 0, 1)', '_CreateCommentedTypeExpLogical(0)',
          '_CreateStringifiedTypeHintExpLogical(0)', '__reduce__()'))):
      try:
        obj = rebuild()
      except (TypeError, ValueError, OverflowError):
        continue
      for call in calls:
        try:
          eval('obj.' + call)
        except (TypeError, ValueError, IndexError, AttributeError, OverflowError):
          pass


BUILDER_SLOTS = [
    '_ConvertTokens', '_FindLogicalStmtType', '_FindAllExpLogicals', '_AddToExpLogicals',
    '_PrepForListChanges', '_IsTypeHintColonOrArrow', '_FindFstringFields',
    '_FindFromSingleFstringField', '_GetSpacePrefix', '_GetBytesForRow', '_GetOrigStrForTokens',
    '_FindFstringEnd', '_FindCommentedTypeHintOffset', '_CreateCommentedTypeExpLogical',
    '_CreateStringifiedTypeHintExpLogical', '_CreateExpLogicalFromText', 'CreateLogical']


def test_pooled_subclass_builders_with_odd_overrides(L):
  # A subclass put in the pool builds statements (the nested ones included)
  # through overrides that return anything or raise.
  rng = random.Random(11)
  odd = [None, -1, 0, 10 ** 6, 2 ** 70, 'x', b'x', [], [1], ((1, 2),), ('unknown', None),
         [L.CLogicalStmt.__new__(L.CLogicalStmt)]]

  def Override(name, value, mode):
    native = getattr(L._CLogicalStmtBuilder, name)

    def Method(self, *args, **kw):
      if mode == 'value':
        return value
      if mode == 'raise':
        raise ValueError(name)
      return native(self, *args, **kw)
    return Method

  def Build(src):
    for s in L.LogicalsForText(src):
      s.GetExpLogicals()
      s.Copy()
      s._GetWords(True)

  for _ in range(ITERATIONS):
    attrs = {name: Override(name, rng.choice(odd), rng.choice(['value', 'raise', 'native']))
             for name in rng.sample(BUILDER_SLOTS, rng.randrange(1, 4))}
    b = type('Builder', (L._CLogicalStmtBuilder,), attrs)()
    L._ReleaseLogicalStmtBuilder(b)
    if rng.random() < 0.3:
      L._ReleaseLogicalStmtBuilder(b)  # twice: the second release is ignored
    fuzz_call(Build, rng.choice(SOURCES), expect=ORDINARY)
    while type(L._ObtainLogicalStmtBuilder()) is not L._CLogicalStmtBuilder:
      pass
