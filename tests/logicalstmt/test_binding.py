"""Another native module binds the record layout, the method tables, the
typed entries and the exported statement types through the interface header."""
import pytest

pytestmark = pytest.mark.native


def test_fields_read_from_the_layout(L, probe):
  s = L.CLogicalStmt(3, 7, 2, ['x', '=', '1'], [1, 22, 2], [(0, 0), (0, 2), (0, 4)], 1, 0, 1,
                     'x = 1', ltype='assignment', end_position=(0, 5), first_col=9,
                     local_scope='f')
  s.SetParsed(4)
  s.AppendTypeEquiv(b'x', b'i')
  s.SetScopeName('m')
  assert probe.Fields(s) == (
      'assignment', ('x', '=', '1'), (1, 22, 2), ((0, 0), (0, 2), (0, 4)), 4, 0, 1, 1, 3, 7, 9,
      2, 3, [(b'x', b'i')], None, 'f', 'x = 1', 'm', (0, 5), None)


def test_slots_and_entries(L, probe):
  [s] = L.LogicalsForText("x = f'a{y}'\n")
  text, tok_id, copy = probe.Slots(s, 2, 'scope')
  assert (text, tok_id) == ("f'a{y}'", 3)
  assert copy.fScopeName == 'scope' and copy.GetExpLogicals()[0].fScopeName == 'scope'
  assert probe.MatchOrCase(['match', 'x', ':']) is L.kMatch
  assert probe.StripQuotes("'ab") == ('ab', "'", '')
  types = probe.Types()
  assert len(types) == 33
  for name, value in types.items():
    assert value is getattr(L, name)
