import pytest


@pytest.fixture(scope='session')
def L():
  from duvadera import logicalstmt
  return logicalstmt


@pytest.fixture(scope='session')
def probe(L):
  """The test-only module that binds this one as analysis modules do."""
  import logicalstmt_probe
  return logicalstmt_probe


@pytest.fixture
def stmt(L):
  """A one-line statement made by the builder from its raw tokens."""
  def Make(toks, ids=None, positions=None, line_text=None, **kw):
    if ids is None:
      from duvadera import _quickops
      ids = [_quickops.GetTokenType(t) for t in toks]
    if positions is None:
      positions, col = [], 0
      for t in toks:
        positions.append((0, col))
        col += len(t.encode()) + 1
    if line_text is None:
      line_text = ' '.join(toks) + '\n'
    return L.CreateLogical(0, 1, 1, toks, ids, positions, False, False, False, line_text, **kw)
  return Make
