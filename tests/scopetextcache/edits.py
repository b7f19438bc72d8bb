"""Random text edits of a source file and the statement-list splice an
editor makes for them: the unchanged leading and trailing statement objects
are kept (the trailing ones moved with SetLineRange), the rest is split anew."""
from duvadera import logicalstmt

from model import ModelFinder

INSERTS = ["def f(self):", "class A:", "def g():", "class A(object):", "# note", "",
            "    # indented note", "pass", "x = 1", "    def f(self):", "        return 2",
            "    class A:", "async def f():", "@decorator"]


def RandomEdit(rng, lines):
  """One edit of a list of lines (no newlines): a new list."""
  lines = list(lines)
  i = rng.randrange(len(lines) + 1)
  kind = rng.randrange(6)
  if kind == 0 and lines:  # delete a few lines
    del lines[min(i, len(lines) - 1):min(i, len(lines) - 1) + rng.randint(1, 4)]
  elif kind == 1 and lines:  # replace a line with another one
    j = min(i, len(lines) - 1)
    lines[j] = rng.choice(lines)
  elif kind == 2 and lines:  # re-indent a line
    j = min(i, len(lines) - 1)
    lines[j] = " " * rng.choice([0, 4, 8, 12]) + lines[j].lstrip()
  elif kind == 3:  # insert a definition, comment or blank line
    indent = " " * rng.choice([0, 4, 8])
    lines[i:i] = [indent + rng.choice(INSERTS)] * rng.randint(1, 2)
  elif kind == 4 and lines:  # move a block of lines elsewhere
    j = rng.randrange(len(lines))
    block = lines[j:j + rng.randint(1, 6)]
    del lines[j:j + len(block)]
    k = rng.randrange(len(lines) + 1)
    lines[k:k] = block
  else:  # insert a copy of a line found elsewhere
    lines[i:i] = [rng.choice(lines) if lines else ""]
  return lines


def Key(s):
  return (s.fType, s.fIndentLevel, s.fLineCount, s.fToks)


def Splice(old, new, delta):
  """In-place edit of `old` (a list the finder holds) into the statements of
  `new`; returns (added, removed)."""
  p = 0
  while p < min(len(old), len(new)) and Key(old[p]) == Key(new[p]) and \
      old[p].fFirstLine == new[p].fFirstLine:
    p += 1
  t = 0
  while t < min(len(old), len(new)) - p and Key(old[-1 - t]) == Key(new[-1 - t]) and \
      old[-1 - t].fFirstLine + delta == new[-1 - t].fFirstLine:
    t += 1
  removed = old[p:len(old) - t]
  added = new[p:len(new) - t]
  tail = old[len(old) - t:]
  for s in tail:
    s.SetLineRange(s.fFirstLine + delta, s.fLineCount)
  old[p:] = added + tail
  return added, removed


def Names(stmts):
  return [(s.fType, s.fScopeName, s.fLocalScopeName) for s in stmts]


def CodeNames(stmts):
  return [(s.fType, s.fScopeName, s.fLocalScopeName) for s in stmts
          if not logicalstmt.IsWhitespaceLogical(s)]


class Pair:
  """The same text split twice: one list kept by the native finder, one by
  the model; every edit goes to both."""

  def __init__(self, finder_cls, text):
    self.lines = text.split("\n")
    self.native = logicalstmt.LogicalsForText(text)
    self.model = logicalstmt.LogicalsForText(text)
    self.finder = finder_cls(self.native)
    self.oracle = ModelFinder(self.model)
    self.last = (self.finder.FindChanges(list(self.native), []),
                 self.oracle.FindChanges(list(self.model), []))

  def Apply(self, lines):
    """Edits both lists; returns unnamed copies of the new text's statements
    (for a fresh whole-list pass)."""
    delta = len(lines) - len(self.lines)
    self.lines = lines
    fresh = logicalstmt.LogicalsForText("\n".join(lines))
    for_model = [s.Copy() for s in fresh]
    reference = [s.Copy() for s in fresh]
    added, removed = Splice(self.native, fresh, delta)
    added_m, removed_m = Splice(self.model, for_model, delta)
    got = self.finder.FindChanges(added, removed)
    want = self.oracle.FindChanges(added_m, removed_m)
    self.last = (got, want)
    return reference
