"""The IDE's analysis object of one source file, as far as the analysis
modules listen to it: it emits "scope-logicals-modified" with itself and the
set of scope names (or None) whose logical statements changed, and
"active-edit-lineno-changed" with itself and the line being edited."""
import bisect

from tarvbase.disposable import CDisposable


class CLogicalCache(CDisposable):
    """The statements of a file as last parsed; fMatchedDiskMTime is the file
    time they correspond to (None before the first parse). Emits "modified"
    with itself and a change record when a test says the content changed."""

    def __init__(self):
        super().__init__(["modified"])
        self.fMatchedDiskMTime = None
        self._fLogicalList = []
        self._fFirstLines = []

    def SetLogicals(self, logicals):
        self._fLogicalList = logicals
        self._fFirstLines = [l.fFirstLine for l in logicals]

    def _IndexForLineno(self, lineno):
        """The index of the statement that spans the line, or -1."""
        i = bisect.bisect_right(self._fFirstLines, lineno) - 1
        if i < 0:
            return -1
        l = self._fLogicalList[i]
        return i if lineno < l.fFirstLine + max(l.fLineCount, 1) else -1


class CDuVaderaAnalysis(CDisposable):
    kSignals = ["scope-logicals-modified", "active-edit-lineno-changed", "modified",
                "etherealized"]

    def __init__(self, loc):
        super().__init__(self.kSignals)
        self.fLocation = loc
        self.fLogicalCache = CLogicalCache()
        self.fActiveEditLineno = -1
        self.fUpToDate = True  # a test sets it false: the statements are stale
        self._fScopeDefs = {}
        self._fLines = []
        self.fEthereal = False
        self.fParseErrors = []

    def Etherealize(self):
        """The object is no longer to be used: tells every listener."""
        self.fEthereal = True
        self.emit("etherealized", self)

    def SaveParseErrors(self, pairs):
        self.fParseErrors.extend(pairs)

    def NotifyScopeLogicalsModified(self, scope_names):
        self.emit("scope-logicals-modified", self, scope_names)

    def SetText(self, text):
        """The statements of a text (rows from 1), named as the scope text
        cache's change finder names them."""
        from duvadera import logicalstmt, scopetextcache
        logicals = logicalstmt.LogicalsForText(text, 1)
        scopetextcache.CChangeFinder(logicals).FindChanges(list(logicals), [])
        self.fLogicalCache.SetLogicals(logicals)
        self._fScopeDefs = {}
        self._fLines = text.splitlines()
        for l in logicals:
            if l.fType in (logicalstmt.kClassDef, logicalstmt.kFunctionDef):
                self._fScopeDefs.setdefault(scopetextcache.GetFullNameForScopeDef(l), l)

    def UpdateFromCache(self):
        return self.fUpToDate

    def _GetScopeDefForFullName(self, name):
        return self._fScopeDefs.get(name)

    def SetActiveEditLineno(self, lineno):
        self.fActiveEditLineno = lineno
        self.emit("active-edit-lineno-changed", self, lineno)

    def NotifyModified(self):
        self.emit("modified", self)

    def _ScopeEnd(self, first_line):
        """The last row of the body of the def or class starting at a row."""
        lines = self._fLines
        head = lines[first_line - 1]
        indent = len(head) - len(head.lstrip())
        last = first_line
        for row in range(first_line + 1, len(lines) + 1):
            text = lines[row - 1]
            if not text.strip() or text.lstrip().startswith("#"):
                continue
            if len(text) - len(text.lstrip()) <= indent:
                break
            last = row
        return last

    def FindScopeContainingLine(self, lineno):
        """The innermost def or class holding the row, "" at module level."""
        best, best_first = "", 0
        for name, l in self._fScopeDefs.items():
            if l.fFirstLine <= lineno <= self._ScopeEnd(l.fFirstLine) and l.fFirstLine > best_first:
                best, best_first = name, l.fFirstLine
        return best
