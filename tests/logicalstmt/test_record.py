"""CLogicalStmt: construction, mutators, copying and pickling."""
import copy
import pickle

import pytest

pytestmark = pytest.mark.native

ARGS10 = (4, 10, 2, ['x', '=', '1'], [1, 22, 2], [(0, 0), (0, 2), (0, 4)], True, False, 0,
          'x = 1\n')


def test_ten_argument_record_defaults(L):
  s = L.CLogicalStmt(*ARGS10)
  assert (s.fIndentLevel, s.fFirstLine, s.fLineCount, s.fFirstCol, s.fParsed) == (4, 10, 2, 0, 0)
  for name in ('fType', 'fEndPosition', 'fLocalScopeName', 'fScopeName', '_fEmbeddedExpInfo',
               'fTypeEquivs', 'fArgTypeEquivs'):
    assert getattr(s, name) is None, name
  assert s.fToks == ('x', '=', '1') and isinstance(s.fPositions, tuple)
  assert (s.fSpacesInIndent, s.fTabsInIndent, s.fIncomplete) == (1, 0, 0)
  assert s.fTokens == (('x', (0, 0)), ('=', (0, 2)), ('1', (0, 4)))


def test_construction_conversions(L):
  toks = ('a', 'b')
  s = L.CLogicalStmt(0, 0, 1, toks, [1], iter([(0, 0)]), 7, 'x', [], None, ltype='unknown',
                     first_col=3.9, local_scope=None)
  assert s.fToks is toks
  assert s.fTokenCount == 2 and s.fTokTypes == (1,) and s.fPositions == ((0, 0),)
  assert (s.fSpacesInIndent, s.fTabsInIndent, s.fIncomplete) == (1, 1, 0)
  assert s.fFirstCol == 3 and s.fType == 'unknown'


class Sub(str):
  pass


@pytest.mark.parametrize('kw, exc, msg', [
    (dict(line_text=Sub('x')), TypeError, 'Expected unicode, got Sub'),
    (dict(ltype=b'x'), TypeError, 'Expected unicode, got bytes'),
    (dict(end_position=[0, 1]), TypeError, 'Expected tuple, got list'),
    (dict(local_scope=1), TypeError, 'Expected unicode, got int'),
    (dict(indent='1'), TypeError, 'an integer is required'),
    (dict(start_line=2 ** 31), OverflowError, 'value too large to convert to int32_t'),
    (dict(toks=None), TypeError, 'not iterable'),
])
def test_construction_errors(L, kw, exc, msg):
  names = ('indent', 'start_line', 'line_count', 'toks', 'ttypes', 'positions',
           'spaces_in_indent', 'tabs_in_indent', 'incomplete', 'line_text')
  args = dict(zip(names, ARGS10))
  args.update(kw)
  with pytest.raises(exc, match=msg):
    L.CLogicalStmt(**args)


def test_argument_counts(L):
  with pytest.raises(TypeError, match=r'__init__\(\) takes at least 10 positional arguments \(3 given\)'):
    L.CLogicalStmt(1, 2, 3)
  s = L.CLogicalStmt(*ARGS10)
  with pytest.raises(TypeError, match=r'_Init\(\) takes exactly 15 positional arguments \(10 given\)'):
    s._Init(*ARGS10)
  with pytest.raises(TypeError, match=r'SetParsed\(\) takes exactly 1 positional argument \(0 given\)'):
    s.SetParsed()


@pytest.mark.parametrize('method, kwargs, msg', [
    # the count given is the number of positional arguments, not the position left unset
    ('AppendTypeEquiv', dict(name='x'),
     r'^AppendTypeEquiv\(\) takes exactly 2 positional arguments \(0 given\)$'),
    # methods without parameters once read a keyword's value before naming it
    ('Copy', dict(x=1), r"^Copy\(\) got an unexpected keyword argument 'x'$"),
    ('ClearDerivedInfo', dict(x=1), r"^ClearDerivedInfo\(\) got an unexpected keyword argument 'x'$"),
    ('__reduce__', dict(x=1), r"^__reduce__\(\) got an unexpected keyword argument 'x'$"),
])
def test_keyword_argument_errors(L, method, kwargs, msg):
  s = L.CLogicalStmt(*ARGS10)
  with pytest.raises(TypeError, match=msg):
    getattr(s, method)(**kwargs)


def test_no_subclass_no_attributes(L):
  with pytest.raises(TypeError):
    type('X', (L.CLogicalStmt,), {})
  s = L.CLogicalStmt(*ARGS10)
  with pytest.raises(AttributeError):
    s.fType = 'x'
  with pytest.raises(AttributeError):
    s.other = 1


def test_init_argument_checks_and_reset(L):
  s = L.CLogicalStmt(*ARGS10)
  s.SetParsed(True)
  s.AppendTypeEquiv(b'n', b'i')
  s.SetScopeName('S')
  with pytest.raises(TypeError, match=r"Argument 'toks' has incorrect type \(expected tuple, got list\)"):
    s._Init(0, 0, 0, ['x'], (), (), 0, 0, 0, None, None, None, None, 0, None)
  s._Init(0, 0, 0, ('x',), (1,), ((0, 0),), 0, 0, 0, None, None, None, end_position=None,
          first_col=0, local_scope='f')
  assert (s.fParsed, s.fTypeEquivs, s.fScopeName, s.fLocalScopeName) == (0, None, None, 'f')


def test_mutators(L):
  s = L.CLogicalStmt(*ARGS10)
  s.AppendTypeEquiv(b'a', b'b')
  s.AppendTypeEquiv(b'a', b'b')
  s.AppendArgTypeEquiv('p', 'q')
  assert s.fTypeEquivs == [(b'a', b'b')] * 2 and s.fArgTypeEquivs == [('p', 'q')]
  s.ClearDerivedInfo()
  assert s.fTypeEquivs is None and s.fArgTypeEquivs is None
  s.AppendTypeEquiv(1, 2)
  assert s.fTypeEquivs == [(1, 2)]
  s.SetParsed(True)
  assert s.fParsed == 1
  s.SetParsed(5)
  with pytest.raises(OverflowError, match='int8_t'):
    s.SetParsed(200)
  assert s.fParsed == 5
  with pytest.raises(TypeError):
    s.SetLineRange(10, 'x')
  assert (s.fFirstLine, s.fLineCount) == (10, 2)
  s.SetLineRange(20, 3)
  assert (s.fFirstLine, s.fLineCount) == (20, 3)
  with pytest.raises(TypeError, match='Expected unicode, got int'):
    s.SetScopeName(1)


def test_scope_names_reach_embedded_statements(L):
  s = L.LogicalsForText("x = f'{f'{y}'}'\n")[0]
  assert len(s.GetExpLogicals()) == 2
  s.SetScopeName('Cls.f')
  assert [e.fScopeName for e in s.GetExpLogicals()] == ['Cls.f', 'Cls.f']
  s.SetLocalScopeName('g')
  assert [e.fLocalScopeName for e in s.GetExpLogicals()] == [None, None]


def test_copy_and_deepcopy(L):
  s = L.LogicalsForText("def f(a: 'int'): pass  # c\n")[0]
  s.AppendTypeEquiv(b'a', b'i')
  s.SetParsed(3)
  s.SetScopeName('m')
  for c in (s.Copy(), copy.deepcopy(s), s.__deepcopy__()):
    assert c is not s
    assert c.fToks is s.fToks and c.fPositions is s.fPositions
    assert (c.fParsed, c.fScopeName, c.fLocalScopeName, c.fType) == (3, 'm', 'f', s.fType)
    assert c.fTypeEquivs == s.fTypeEquivs and c.fTypeEquivs is not s.fTypeEquivs
    [e], [ce] = s.GetExpLogicals(), c.GetExpLogicals()
    assert ce is not e and ce.fToks == e.fToks
    assert c._fEmbeddedExpInfo.fAllToks is s._fEmbeddedExpInfo.fAllToks
  c.AppendTypeEquiv(b'x', b'y')
  assert len(s.fTypeEquivs) == 1


def test_pickle_round_trip(L):
  s = L.LogicalsForText("x = f'{a}'  # type: int\n", 7)[0]
  s.AppendArgTypeEquiv(b'n', b'i')
  s.SetParsed(2)
  s.SetScopeName('mod')
  c = pickle.loads(pickle.dumps(s, 2))
  for name in ('fType', 'fToks', 'fTokTypes', 'fPositions', 'fParsed', 'fTabsInIndent',
               'fSpacesInIndent', 'fIncomplete', 'fIndentLevel', 'fFirstLine', 'fFirstCol',
               'fLineCount', 'fTokenCount', 'fTypeEquivs', 'fArgTypeEquivs', 'fLocalScopeName',
               'fLineText', 'fScopeName', 'fEndPosition'):
    assert getattr(c, name) == getattr(s, name), name
  assert [e.fToks for e in c.GetExpLogicals()] == [e.fToks for e in s.GetExpLogicals()]


def test_pickle_refuses_other_field_list(L):
  s = L.CLogicalStmt(*ARGS10)
  func, (cls, checksum, state) = s.__reduce__()
  with pytest.raises(pickle.PickleError, match='Incompatible checksums.*_fEmbeddedExpInfo, fArgTypeEquivs'):
    func(cls, checksum + 1, state)
  bad = list(state)
  bad[17] = ['x']  # fToks
  with pytest.raises(TypeError, match='Expected tuple, got list'):
    func(cls, checksum, tuple(bad))


@pytest.mark.parametrize('make, other', [
    (lambda L: L.CLogicalStmt(*ARGS10), '_CEmbeddedExpInfo'),
    (lambda L: L._CEmbeddedExpInfo((), (), (), ()), 'CLogicalStmt'),
    (lambda L: L._ObtainLogicalStmtBuilder(), 'CLogicalStmt'),
])
def test_unpickling_into_a_class_of_another_layout_is_refused(L, make, other):
  # the state would be written over fields the other class does not have
  func, (cls, checksum, state) = make(L).__reduce__()
  with pytest.raises(TypeError, match=r'is not a subtype of duvadera\.logicalstmt\.' + cls.__qualname__ + '$'):
    func(getattr(L, other), checksum, state)
  assert type(func(cls, checksum, state)) is cls


def test_embedded_record_of_the_wrong_type_is_refused(L):
  s = L.CLogicalStmt(*ARGS10, embedded_exp_info=[1, 2])
  for call in (s.GetExpLogicals, lambda: s.SetScopeName('x'), lambda: s._GetWords(True)):
    with pytest.raises(TypeError, match='Cannot convert list to .*_CEmbeddedExpInfo'):
      call()
  info = L._CEmbeddedExpInfo((), ['a'], [None], [None])
  s = L.CLogicalStmt(*ARGS10, embedded_exp_info=info)
  with pytest.raises(TypeError):
    s._GetWords(False)


def test_blank_record_reads_fail_cleanly(L):
  s = L.CLogicalStmt.__new__(L.CLogicalStmt)
  assert s.fToks is None and s.fTokenCount == 0
  with pytest.raises(TypeError, match='not subscriptable'):
    s.GetTokenString(0)
  with pytest.raises(TypeError, match='has no len'):
    s._GetEndPosition()
  with pytest.raises(TypeError):
    s.fTokens


def test_deeply_nested_unpickled_records_fail_cleanly(L):
  # Stored pickles are untrusted: a chain of embedded records far deeper than
  # any build makes must give an error, not exhaust the C stack.
  s = L.CLogicalStmt(*ARGS10)
  for _ in range(100000):
    s = L.CLogicalStmt(*ARGS10, embedded_exp_info=L._CEmbeddedExpInfo([s], (), (), ()))
  with pytest.raises(RecursionError, match=r"^maximum recursion depth exceeded in CLogicalStmt\.Copy$"):
    s.Copy()
  with pytest.raises(RecursionError, match=r"exceeded in CLogicalStmt\.SetScopeName$"):
    s.SetScopeName('x')


class Leaf:
  """An embedded entry that is not a record: counts the walks that reach it."""
  calls = 0

  def Copy(self):
    Leaf.calls += 1
    return self

  def SetScopeName(self, name):
    Leaf.calls += 1


def Nested(L, depth):
  """A record whose embedded statements nest `depth` levels deep, each level
  listing every level below it (parent first, as the builder flattens them)
  and one Leaf of its own."""
  below = []
  for _ in range(depth):
    s = L.CLogicalStmt(*ARGS10, embedded_exp_info=L._CEmbeddedExpInfo(below + [Leaf()], (), (), ()))
    below = [s] + below
  return s


@pytest.mark.parametrize('walk', [
    lambda s: s.Copy(),
    lambda s: copy.deepcopy(s),
    lambda s: s._fEmbeddedExpInfo.Copy(),
    lambda s: s.SetScopeName('m'),
], ids=['Copy', 'deepcopy', 'embedded Copy', 'SetScopeName'])
def test_walks_over_nested_records_reach_each_level_once(L, walk):
  # A walk that followed every listing would reach the deepest level
  # 2 ** depth times.
  def Work(depth):
    s = Nested(L, depth)
    Leaf.calls = 0
    walk(s)
    return Leaf.calls

  assert Work(16) <= 3 * Work(8)
  assert Work(40) == 40


def test_copy_of_nested_fstrings_makes_one_record_per_record(L, probe):
  def Copied(depth):
    s = L.LogicalsForText('x = ' + 'f"{' * depth + '\n')[0]
    c, made = probe.CountRecordsMade(s.Copy)
    return s, c, made

  assert Copied(16)[2] <= 3 * Copied(8)[2]
  s, c, made = Copied(40)
  nested = s.GetExpLogicals()
  assert made == 1 + len(nested) and len(nested) > 20
  # The copies are shared as the originals are: a level's list holds the
  # very records that the levels above it list.
  top, below = c.GetExpLogicals(), c.GetExpLogicals()[0].GetExpLogicals()
  assert all(a is b for a, b in zip(top[1:], below)) and len(below) == len(top) - 1
  assert [e.fToks for e in top] == [e.fToks for e in nested]
  assert not set(map(id, top)) & set(map(id, nested))
