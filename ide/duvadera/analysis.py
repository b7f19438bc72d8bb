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

    def GetLogicals(self):
        """The statements as last parsed: the list itself, not a copy."""
        return self._fLogicalList

    def IndexForLineno(self, lineno):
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
        self._fLastText, self._fOpenAtTheEnd = None, None
        self.fActiveEditLineno = -1
        self.fUpToDate = True  # a test sets it false: the statements are stale
        self._fScopeDefs = {}
        self._fScopeOfLine = []
        self._fScopeSpans = []
        self._fCodeRows = []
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
        # Split again only when a request asks (OpenAtTheEnd).
        self._fLastText, self._fOpenAtTheEnd = _LastStatementText(text, logicals), False
        self._fScopeDefs = {}
        spans = []
        stack = []  # (indent, name, first row) of the defs and classes open
        last_code = 0
        code_rows = []  # the first and last rows of each statement of code
        skip = (logicalstmt.kBlankLine, logicalstmt.kComment)
        for l in logicals:
            if l.fType in skip:
                continue
            # A statement indented no deeper than an open def or class ends
            # it after the last statement before it; the header is one
            # statement, whatever lines its signature or bases span.
            while stack and l.fIndentLevel <= stack[-1][0]:
                indent, name, first = stack.pop()
                spans.append((first, last_code, name, indent))
            if l.fType in (logicalstmt.kClassDef, logicalstmt.kFunctionDef):
                name = scopetextcache.GetFullNameForScopeDef(l)
                self._fScopeDefs.setdefault(name, l)
                stack.append((l.fIndentLevel, name, l.fFirstLine))
            last_code = l.fFirstLine + max(l.fLineCount, 1) - 1
            code_rows.append((l.fFirstLine, last_code))
        while stack:
            indent, name, first = stack.pop()
            spans.append((first, last_code, name, indent))
        # Each row's innermost scope: outer spans first, inner ones overwrite.
        spans.sort(key=lambda s: (s[0], -s[1]))
        rows = [""] * (last_code + 1)
        for first, last, name, indent in spans:
            rows[first:last + 1] = [name] * (last - first + 1)
        self._fScopeOfLine = rows
        self._fScopeSpans = spans
        self._fCodeRows = code_rows

    def UpdateFromCache(self):
        return self.fUpToDate

    def GetScopeDefForFullName(self, name):
        """The def or class statement that starts the scope of that full
        name, or None."""
        return self._fScopeDefs.get(name)

    def SetActiveEditLineno(self, lineno):
        self.fActiveEditLineno = lineno
        self.emit("active-edit-lineno-changed", self, lineno)

    def NotifyModified(self):
        self.emit("modified", self)

    def FindScopeContainingLine(self, lineno, indent=None):
        """The innermost def or class holding the row, "" at module level.
        With `indent`, the width of the blanks before the cursor on a row
        that holds no code: a statement typed there also belongs to a def
        or class that the code above it ends, when its header is indented
        less, as it would once typed (the end of a body is where code is
        added)."""
        rows = self._fScopeOfLine
        if lineno >= len(rows) and self.OpenAtTheEnd() == lineno:
            # The statement left open goes on there: its scope, whatever
            # the indentation.
            lineno, indent = lineno - 1, None
        scope = rows[lineno] if 0 <= lineno < len(rows) else ""
        if indent is None:
            return scope
        code = self._fCodeRows
        i = bisect.bisect_right(code, (lineno, float("inf"))) - 1
        if i < 0 or code[i][1] >= lineno:
            return scope  # code above none, or a statement spans the row
        above = code[i][1]
        # The spans holding the code above nest, in order from the outermost.
        for first, last, name, header_indent in reversed(self._fScopeSpans):
            if first <= above <= last:
                if name == scope:
                    break
                if header_indent < indent:
                    return name
        return scope

    def FindStatementFirstLine(self, lineno):
        """The first row of the statement that spans the row (the row itself
        outside every statement)."""
        cache = self.fLogicalCache
        i = cache.IndexForLineno(lineno)
        if i >= 0:
            return cache.GetLogicals()[i].fFirstLine
        if lineno == self.OpenAtTheEnd():
            return cache.GetLogicals()[-1].fFirstLine
        return lineno

    def OpenAtTheEnd(self):
        """The empty row after the text's final line break when the text
        ends inside its last statement (an open bracket or string, a line
        continuation): that row is the statement's too, as a row typed
        there would be; else None."""
        if self._fOpenAtTheEnd is False:
            self._fOpenAtTheEnd = None
            text, self._fLastText = self._fLastText, None
            if text is not None:
                from duvadera import logicalstmt
                last = self.fLogicalCache.GetLogicals()[-1]
                end_row = last.fFirstLine + last.fLineCount
                # Split again with one more row (a "\n" after a final "\r"
                # would only make it "\r\n"): an unfinished statement takes
                # it in.
                again = logicalstmt.LogicalsForText(
                    text + ("\r" if text.endswith("\r") else "\n"), last.fFirstLine)
                if (again and again[-1].fType not in (logicalstmt.kBlankLine, logicalstmt.kComment)
                        and again[-1].fFirstLine + again[-1].fLineCount > end_row):
                    self._fOpenAtTheEnd = end_row
        return self._fOpenAtTheEnd


def _LastStatementText(text, logicals):
    """The text of the last statement when it is code that runs to the
    text's final line break, the rows it spans whole; else None."""
    from duvadera import logicalstmt
    if not logicals or not text.endswith(("\n", "\r")):
        return None
    last = logicals[-1]
    if last.fType in (logicalstmt.kBlankLine, logicalstmt.kComment):
        return None
    end_row = text.count("\n") + text.count("\r") - text.count("\r\n") + 1
    if last.fFirstLine + last.fLineCount != end_row:
        return None
    # The start of its first row; lines end at \n, \r\n and \r.
    start = len(text)
    for _ in range(last.fLineCount):
        start -= 2 if text.endswith("\r\n", 0, start) else 1
        start = max(text.rfind("\n", 0, start), text.rfind("\r", 0, start)) + 1
    return text[start:]
