"""A pure-Python change finder: the oracle the native CChangeFinder is
compared with. Written from the algorithms directly (recursive forward
scans, attribute reads everywhere), with the mended faults: a comment or
blank line of another scope does not end a renumbering, an added statement
missing from the list is refused with ValueError before any name changes, a
scope name that cannot be worked out yet leaves the statement as it is, a
scan goes on where the scan nested in it stopped, a comment or blank line
examined after an edit scans on even when its own name holds, and after an
ordinary edit every comment and blank line is named as the whole-list pass
names it (here over the whole list; the native finder only beside the
edit)."""
from duvadera import _quickops, logicalstmt, symboldata

kModule = ""


def IsScopeStart(s):
  return logicalstmt.IsScopeStartLogical(s)


def IsWhitespace(s):
  return logicalstmt.IsWhitespaceLogical(s)


def FullName(s):
  if s.fLocalScopeName is not None:
    return symboldata.JoinTwoScopeNames(s.fScopeName, s.fLocalScopeName)
  return s.fScopeName


class ModelFinder:

  def __init__(self, logical_list):
    self.list = logical_list
    self._Clear()

  def _Clear(self):
    self.cls = self.fn = self.contents = self.seen = None
    self.end_seen = 0
    self.next_change = -1
    self.last_processed = -1
    self.last_added_indent = -1

  def FindChanges(self, added_list, removed_list):
    if self.contents is not None:
      raise ValueError("FindChanges cannot be called recursively")
    self.cls, self.fn, self.contents, self.seen = set(), set(), set(), {}
    self.end_seen, self.next_change, self.last_processed = 0, -1, -1
    try:
      if len(added_list) == len(self.list):
        self.ProcessRemoved(removed_list)
        self.EntireList()
      else:
        todo = self.ProcessRemoved(removed_list)
        self.ProcessAdded(added_list, todo)
        if self.cls or self.fn:
          self.next_change = len(self.list)
          self.UpdateScopesSeen(len(self.list))
        self.RenameCommentRuns()
      return self.contents, self.cls, self.fn
    finally:
      self._Clear()

  def EntireList(self):
    self.contents.add(kModule)
    stack = [(kModule, -1)]
    i = 0
    while i < len(self.list):
      s = self.list[i]
      indent = s.fIndentLevel
      if IsWhitespace(s) and indent <= stack[-1][1]:
        i = self.DedentedComments(i)
        continue
      while indent <= stack[-1][1] and len(stack) > 1:
        stack.pop()
      scope = stack[-1][0]
      leaf = None
      starts = IsScopeStart(s)
      if starts:
        leaf = self.LeafWithIndex(s, self.SeenWithStart(s, scope, True))
      self.SetNames(s, i, (scope, leaf))
      if starts and leaf is not None:
        full = symboldata.JoinTwoScopeNames(scope, leaf)
        (self.cls if s.fType == logicalstmt.kClassDef else self.fn).add(full)
        self.contents.add(full)
        stack.append((full, indent))
      i += 1

  def LeafWithIndex(self, s, index):
    if index < 0 or s.fLocalScopeName is None:
      return None
    local = s.fLocalScopeName
    if symboldata.LeafScopeNameHasIndex(local):
      bare, old, _ = symboldata.SplitScopeNameFromSuffixes(local)
      if old == index:
        return local
      return symboldata.AppendScopeSuffixes(bare, index, None)
    return symboldata.AppendScopeSuffixes(local, index, None)

  def ProcessRemoved(self, removed_list):
    result, previous = [], -1
    for s in removed_list:
      if s.fScopeName is None:
        continue
      self.InScopeChanged(s, s.fScopeName)
      i = _quickops.IndexForLineno(self.list, s.fFirstLine)
      if i != previous:
        if 0 <= i < len(self.list):
          result.append(i)
        previous = i
    return result

  def ProcessAdded(self, added_list, todo):
    self.last_processed = -1
    for s in added_list:
      i = _quickops.FindIndexOfLogical(self.list, s)
      if i < 0:
        raise ValueError("added logical is not in the logical list")
      todo.append(i)
    todo.sort()
    pending, pos = -1, 0
    while pos < len(todo):
      i = todo[pos]
      s = self.list[i]
      pos += 1
      if pending != -1:
        if i < pending:
          continue
        pending = -1
      self.next_change = todo[pos] if pos < len(todo) else len(self.list)
      if i == self.next_change:
        continue
      if IsWhitespace(s) and i > 0 and s.fIndentLevel < self.list[i - 1].fIndentLevel:
        end = self.DedentedComments(i)
        pending = end
        self.last_processed = end - 1
        if 0 <= end < len(self.list):
          p = pos
          while p < len(todo) and todo[p] < end:
            p += 1
          if p == len(todo) or todo[p] != end:
            todo.insert(p, end)
        continue
      self.NonDedented(s, i)
      self.last_processed = i

  def NonDedented(self, s, i):
    scope = self.ContainingScope(i)
    if scope is None:
      return
    old_scope = s.fScopeName
    changed = False
    if old_scope is None or old_scope != scope:
      s.SetScopeName(scope)
      changed = True
    old_leaf = None
    if IsScopeStart(s):
      leaf = self.LeafWithIndex(s, self.ScopeIndexFor(s, i))
      old_leaf = s.fLocalScopeName
      if leaf is None or leaf != old_leaf:
        s.SetLocalScopeName(leaf)
        changed = True
      if self.last_added_indent == -1 or s.fIndentLevel < self.last_added_indent:
        self.last_added_indent = s.fIndentLevel
      if changed and old_leaf is not None and not symboldata.LeafScopeNameHasIndex(old_leaf):
        old_leaf = None
    if changed:
      self.InScopeChanged(s, scope, old_scope, old_leaf)
    if changed or self.last_added_indent != -1 or IsWhitespace(s):
      self.ScanForward(i + 1)

  def DedentedComments(self, first):
    n = len(self.list)
    end, ref = n, False
    for j in range(first + 1, n):
      end, ref = j, True
      if not IsWhitespace(self.list[j]):
        break
    saved = self.next_change
    self.next_change = end + 1
    try:
      if ref:
        ref_indent, ref_scope = self.list[end].fIndentLevel, self.ContainingScope(end)
      else:
        ref_indent, ref_scope = 0, kModule
      for j in range(first, end):
        s = self.list[j]
        scope = self.ContainingScope(j) if s.fIndentLevel > ref_indent else ref_scope
        if scope is not None:
          self.UpdateContaining(s, j, scope)
    finally:
      self.next_change = saved
    return end

  def ContainingScope(self, i):
    s = self.list[i]
    indent = s.fIndentLevel
    if i == 0:
      return kModule
    ws = IsWhitespace(s)
    if indent == 0 and not ws:
      return kModule
    for j in range(i - 1, -1, -1):
      c = self.list[j]
      if IsWhitespace(c):
        continue
      if c.fScopeName is None:
        return None
      if c.fIndentLevel <= indent or ws:
        if indent > c.fIndentLevel and IsScopeStart(c):
          return FullName(c)
        return c.fScopeName
    return kModule

  def InScopeChanged(self, s, scope, old_scope=None, old_leaf=None):
    self.contents.add(scope)
    if old_scope is not None:
      self.contents.add(old_scope)
    if not IsScopeStart(s):
      return
    target = (self.cls if s.fType == logicalstmt.kClassDef else
              self.fn if s.fType == logicalstmt.kFunctionDef else set())
    if s.fLocalScopeName is not None:
      target.add(symboldata.JoinTwoScopeNames(scope, s.fLocalScopeName))
    if old_scope is not None and old_leaf is not None:
      target.add(symboldata.JoinTwoScopeNames(old_scope, old_leaf))

  def SetNames(self, s, i, pair):
    scope, leaf = pair
    set_scope = False
    if s.fScopeName is None or s.fScopeName != scope:
      s.SetScopeName(scope)
      set_scope = True
    if IsScopeStart(s) and (s.fLocalScopeName is None or s.fLocalScopeName != leaf):
      s.SetLocalScopeName(leaf)
      self.InScopeChanged(s, scope)
      return True
    return set_scope

  def UpdateName(self, s, i, scope):
    """Returns where a scan should go on: where the nested scan stopped."""
    s.SetScopeName(scope)
    if not IsScopeStart(s):
      return i + 1
    leaf = self.LeafWithIndex(s, self.ScopeIndexFor(s, i))
    if leaf != s.fLocalScopeName:
      s.SetLocalScopeName(leaf)
      return self.ScanForward(i + 1)
    return i + 1

  def UpdateContaining(self, s, i, scope):
    old = s.fScopeName
    if old is not None and old == scope:
      return
    s.SetScopeName(scope)
    self.InScopeChanged(s, scope, old)

  def ScanForward(self, i):
    """Returns the index it stopped at."""
    while i < self.next_change:
      s = self.list[i]
      old = s.fScopeName
      if old is None:
        return i
      new = self.ContainingScope(i)
      if new is None:
        return i
      if new == old:
        if IsWhitespace(s):
          i += 1
          continue
        if self.last_added_indent == -1:
          return i
        if s.fIndentLevel <= self.last_added_indent:
          self.last_added_indent = -1
          return i
        i += 1
      else:
        resume = self.UpdateName(s, i, new)
        self.InScopeChanged(s, old)
        self.InScopeChanged(s, new)
        i = resume
    return i

  def RenameCommentRuns(self):
    """Names each run of comments and blank lines from the code statements
    around it (p before, n after), as the whole-list pass does."""
    i = 0
    while i < len(self.list):
      if not IsWhitespace(self.list[i]):
        i += 1
        continue
      end = i
      while end < len(self.list) and IsWhitespace(self.list[end]):
        end += 1
      p = self.list[i - 1] if i else None
      n = self.list[end] if end < len(self.list) else None
      last = self.list[end - 1]

      def Inner(indent):
        if IsScopeStart(p) and indent > p.fIndentLevel:
          return FullName(p)
        return p.fScopeName
      for k in range(i, end):
        w = self.list[k]
        if p is None:
          name = kModule
        elif n is not None:
          name = n.fScopeName if w.fIndentLevel <= n.fIndentLevel else Inner(w.fIndentLevel)
        elif k == end - 1:
          name = kModule if w.fIndentLevel == 0 else Inner(w.fIndentLevel)
        else:
          name = Inner(max(w.fIndentLevel, last.fIndentLevel))
        if name is not None and w.fScopeName != name:
          old = w.fScopeName
          w.SetScopeName(name)
          self.InScopeChanged(w, name, old)
      i = end

  def SeenWithStart(self, s, scope, no_index):
    name = s.fLocalScopeName
    if not no_index:
      name = symboldata.SplitScopeNameFromSuffixes(name)[0]
    key = symboldata.JoinTwoScopeNames(scope, name)
    index = self.seen[key] + 1 if key in self.seen else 0
    self.seen[key] = index
    return index

  def ScopeIndexFor(self, s, i):
    self.UpdateScopesSeen(i)
    name = s.fLocalScopeName
    if symboldata.LeafScopeNameHasIndex(name):
      name = symboldata.SplitScopeNameFromSuffixes(name)[0]
    key = symboldata.JoinTwoScopeNames(s.fScopeName, name)
    return self.seen[key] + 1 if key in self.seen else 0

  def UpdateScopesSeen(self, end):
    if end == 0:
      return
    end = min(end, len(self.list))
    if self.end_seen >= end:
      return
    for k in range(self.end_seen, end):
      s = self.list[k]
      if not IsScopeStart(s):
        continue
      scope, old_local = s.fScopeName, s.fLocalScopeName
      if symboldata.LeafScopeNameHasIndex(old_local):
        bare, old_index = symboldata.SplitScopeNameFromSuffixes(old_local)[:2]
      else:
        bare, old_index = old_local, -1
      new_index = self.SeenWithStart(s, scope, False)
      if old_index == new_index:
        continue
      new_local = symboldata.AppendScopeSuffixes(bare, new_index, None)
      self.SetNames(s, k, (scope, new_local))
      self.InScopeChanged(s, scope)
      if old_index == -1:
        continue
      old_full = symboldata.JoinTwoScopeNames(scope, old_local)
      (self.cls if s.fType == logicalstmt.kClassDef else self.fn).add(old_full)
      self.Propagate(old_full, symboldata.JoinTwoScopeNames(scope, new_local), k + 1, end)
    self.end_seen = end

  def Propagate(self, old, new, start, end):
    for k in range(start, end):
      s = self.list[k]
      name = s.fScopeName
      if not name.startswith(old):
        if IsWhitespace(s):
          continue
        break
      renamed = new + name[len(old):]
      s.SetScopeName(renamed)
      self.InScopeChanged(s, renamed)
