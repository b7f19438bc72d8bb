"""Stand-in for the IDE's Python side of the analysis engine, driven from the
command line: analyse a project into the analysis database, then answer
completion requests at positions in its files.

    python3 -m analysisdriver [--db FILE] [--fresh] [--no-imports] [--log FILE] [DIR [FILE:LINE:COL ...]]

Without DIR the bundled sample project is analysed and asked at the
positions its POSITIONS file lists. FILE is relative to DIR, LINE counts from
1 and COL from 0, in characters; lines end at \\n, \\r\\n and \\r. The database
is a cache: a damaged or foreign file is moved aside and the project analysed
afresh, a file of its records counts only when made from the file's present
content, and a full disk ends caching, not the run; a database that cannot be
written is refused, and --fresh deletes nothing but an analysis database.
Standard output carries only the results; the engine's diagnostics go to
standard error or to the --log file.
"""
import gc
import hashlib
import os
import re
import sqlite3
import stat
import sys
import time
import types

kPrimaryScanName, kDerivedScanName = ":p", ":d"
kIdlePriority = 1
kStdlibDir = "/usr/lib/python3.11"
# The typeshed standard-library stubs that Debian's python3-mypy ships.
kTypeshedDir = "/usr/lib/python3/dist-packages/mypy/typeshed/stdlib"
kSampleDir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "analysisdriver_sample")
kSuffixes = (".py", ".pyi")
# The tables and columns of the analysis database: anything else is foreign.
kDbColumns = {
    "files": ["id", "url", "change_counter", "latest_time"],
    "scans_done": ["file_id", "time", "scans_done"],
    "records": ["file_id", "time", "for_scope", "scan_name", "scanned_file_id", "scanned_scope",
                "nones", "scopes_seen", "classes", "imports", "data"],
    "contents": ["file_id", "time", "size", "digest"],
}

kOptionHelp = (
    ("--db FILE", "the analysis database (default ~/.cache/tarv/, one file per project)"),
    ("--fresh", "delete the database first"),
    ("--no-imports", "do not follow the project's imports"),
    ("--log FILE", "append the engine's diagnostics to FILE (default standard error)"),
    ("-h, --help", "print this help and exit"),
)
_kLineEnd = re.compile(r"\r\n|\r|\n")


class UsageError(Exception):
    """A bad directory or position: the message, and exit status 2."""


def _Warn(text):
    print("warning: %s" % text, file=sys.stderr)


# ---------------------------------------------------------------------------
# Arguments and positions

def ParseArgs(argv):
    opts = types.SimpleNamespace(db=None, fresh=False, imports=True, log=None, help=False,
                                 dir=None, positions=[])
    args = list(argv)
    rest = []
    while args:
        a = args.pop(0)
        if a in ("--db", "--log"):
            if not args:
                raise UsageError("%s needs a file name" % a)
            setattr(opts, a[2:], args.pop(0))
        elif a.startswith(("--db=", "--log=")):
            key, value = a[2:].split("=", 1)
            setattr(opts, key, value)
        elif a in ("-h", "--help"):
            opts.help = True
            return opts
        elif a == "--fresh":
            opts.fresh = True
        elif a == "--no-imports":
            opts.imports = False
        elif a.startswith("--") and a != "--":
            raise UsageError("unknown option %s" % a)
        else:
            rest.append(a)
    if rest:
        opts.dir = rest[0]
        opts.positions = rest[1:]
    else:
        opts.dir = kSampleDir
        with open(os.path.join(kSampleDir, "POSITIONS")) as f:
            opts.positions = [line.strip() for line in f
                              if line.strip() and not line.startswith("#")]
    if not os.path.isdir(opts.dir):
        raise UsageError("not a directory: %s" % opts.dir)
    opts.dir = os.path.abspath(opts.dir)
    return opts


def Usage():
    synopsis = __doc__.split("\n\n")[1].strip()
    return "usage: %s\n\noptions:\n%s\n" % (
        synopsis, "\n".join("  %-14s %s" % row for row in kOptionHelp))


class SourceFile:
    """A file that positions point into, read once per call: its text, where
    its lines start, and its analysis object, made on the first request."""

    def __init__(self, path, text):
        from tarvbase import location
        self.path = path
        self.text = text
        self.loc = location.CreateFromName(path)
        # Lines end only at \n, \r\n and \r, as the tokenizer and editors
        # count them (not at form feeds, \x1c..\x1e, \x85 or U+2028/9).
        starts = [0] + [m.end() for m in _kLineEnd.finditer(text)]
        if starts[-1] == len(text):
            starts.pop()
        self.starts = starts
        self._fAnalysis = None

    def LineCount(self):
        return len(self.starts)

    def LineEnd(self, line):
        """The offset of the end of a line (from 1), before its line break."""
        end = self.starts[line] if line < len(self.starts) else len(self.text)
        while end > self.starts[line - 1] and self.text[end - 1] in "\r\n":
            end -= 1
        return end

    def Offset(self, line, col):
        return self.starts[line - 1] + col

    def Analysis(self):
        if self._fAnalysis is None:
            from duvadera import analysis
            ana = analysis.CDuVaderaAnalysis(self.loc)
            ana.SetText(self.text)
            self._fAnalysis = ana
        return self._fAnalysis


def ParsePosition(project_dir, text, files=None):
    """(relative file, absolute path, line, col, SourceFile) of
    FILE:LINE:COL; a column past the line's end is moved to it. `files`
    maps paths to the SourceFile already read."""
    m = re.match(r"^(.+):(\d+):(\d+)$", text)
    if not m:
        raise UsageError("not a FILE:LINE:COL position: %s" % text)
    rel, line, col = m.group(1), int(m.group(2)), int(m.group(3))
    path = os.path.normpath(os.path.join(project_dir, rel))
    if not path.startswith(project_dir + os.sep) or not os.path.isfile(path):
        raise UsageError("no such file in the project: %s" % rel)
    if not _NameIsText(path):
        raise UsageError("%s is left out of the analysis: its name is not UTF-8" % _Shown(rel))
    src = files.get(path) if files is not None else None
    if src is None:
        source = _ReadText(path)
        if source is None:
            raise UsageError("cannot read %s" % rel)
        src = SourceFile(path, source)
        if files is not None:
            files[path] = src
    if not 1 <= line <= src.LineCount():
        raise UsageError("no line %d in %s (%d lines)" % (line, rel, src.LineCount()))
    width = src.LineEnd(line) - src.starts[line - 1]
    if col > width:
        _Warn("column %d past the end of line %d of %s; completing at its end"
              % (col, line, rel))
        col = width
    return rel, path, line, col, src


def _NameIsText(path):
    try:
        path.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


def _Shown(path):
    """The path as printable text, bytes that are not UTF-8 escaped."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def ProjectFiles(project_dir):
    """The .py and .pyi files below the directory, in order; a pipe or a
    device by such a name is left out (reading it could wait for ever), and
    so is a file whose path is not UTF-8 (no module can import it and the
    engine keeps names as text)."""
    found = []
    for root, dirs, files in os.walk(project_dir):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            path = os.path.join(root, name)
            if not name.endswith(kSuffixes):
                continue
            if not _NameIsText(path):
                _Warn("%s: its name is not UTF-8; left out" % _Shown(path))
                continue
            try:
                regular = stat.S_ISREG(os.stat(path).st_mode)
            except OSError:
                regular = True  # dangling: reported when it is read
            if regular:
                found.append(path)
            else:
                _Warn("%s is no regular file; left out" % path)
    return found


# ---------------------------------------------------------------------------
# The database file

def DefaultDbPath(project_dir):
    key = hashlib.sha1(project_dir.encode("utf-8", "surrogateescape")).hexdigest()[:16]
    name = re.sub(r"[^\w.-]", "_", os.path.basename(project_dir)) or "root"
    return os.path.join(os.path.expanduser("~"), ".cache", "tarv", "%s-%s.db" % (name, key))


# SQLite's answers that say the file cannot be reached as asked, not that it
# is damaged: such a database is never moved aside or deleted.
kNotCorruption = {"SQLITE_CANTOPEN", "SQLITE_PERM", "SQLITE_READONLY", "SQLITE_AUTH",
                  "SQLITE_BUSY", "SQLITE_LOCKED", "SQLITE_IOERR", "SQLITE_FULL", "SQLITE_NOMEM"}


def _CannotUse(path, exc):
    """The usage error for a database that cannot be opened as it is."""
    return UsageError("cannot use the database %s (%s); give a --db in a directory you can "
                      "write" % (path, exc))


def _CheckWritable(path):
    """A usage error unless the database and its -wal and -shm files can be
    made or written: SQLite makes those beside the database."""
    directory = os.path.dirname(os.path.abspath(path))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError("cannot write the database's directory %s; give a --db in a directory "
                         "you can write" % directory)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix) and not os.access(path + suffix, os.R_OK | os.W_OK):
            raise UsageError("cannot write the database file %s; give a --db you can write"
                             % (path + suffix))


def _DbState(path):
    """"ours" for an analysis database this driver wrote (or an empty one),
    "corrupt: why" for one with its tables whose content is damaged, and
    "foreign: why" for any other file."""
    from duvadera import analysisdb
    has_tables = False
    try:
        conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        try:
            tables = {row[0] for row in conn.execute(
                "SELECT name FROM sqlite_master WHERE type='table'")}
            if not tables:
                return "ours"
            if tables != set(kDbColumns):
                return "foreign: other tables"
            for table, columns in kDbColumns.items():
                have = [row[1] for row in conn.execute("PRAGMA table_info(%s)" % table)]
                if have != columns:
                    return "foreign: other columns"
            has_tables = True
            problems = [row[0] for row in conn.execute("PRAGMA quick_check")]
            if problems != ["ok"]:
                return "corrupt: %s" % problems[0]
            bad = analysisdb.FirstBadRow(conn)
            return "corrupt: %s" % bad if bad else "ours"
        finally:
            conn.close()
    except sqlite3.Error as exc:
        if getattr(exc, "sqlite_errorname", None) in kNotCorruption:
            raise _CannotUse(path, exc)
        return "%s: %s" % ("corrupt" if has_tables else "foreign", exc)


def _MoveAside(path):
    """Moves the database (and its -wal and -shm files) to the first free
    name of F.bad, F.bad.1, ...; the name taken."""
    aside, n = path + ".bad", 0
    while any(os.path.lexists(aside + s) for s in ("", "-wal", "-shm")):
        n += 1
        aside = "%s.bad.%d" % (path, n)
    try:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.rename(path + suffix, aside + suffix)
    except OSError as exc:
        raise UsageError("cannot move the damaged database %s aside: %s" % (path, exc.strerror))
    return aside


def _Remove(path):
    try:
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
    except OSError as exc:
        raise UsageError("cannot delete the database %s: %s" % (path, exc.strerror))


def OpenDb(path, fresh):
    """The analysis database on `path` and whether it existed before."""
    from duvadera import analysisdb
    try:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    except OSError as exc:
        raise UsageError("cannot make the database's directory: %s" % exc)
    if os.path.exists(path) and not os.path.isfile(path):
        # Only a file is ever deleted or moved aside.
        raise UsageError("the database %s is no file" % path)
    _CheckWritable(path)
    existed = os.path.exists(path) and os.path.getsize(path) > 0
    state = _DbState(path) if existed else "ours"
    if fresh and existed:
        if state.startswith("foreign"):
            raise UsageError("%s is no analysis database (%s); not deleted: give another --db"
                             % (path, state.partition(": ")[2]))
        _Remove(path)
        existed = False
    elif state != "ours":
        _Warn("%s is %s (%s); moved aside to %s, analysing afresh"
              % (path, "a damaged analysis database" if state.startswith("corrupt")
                 else "no analysis database of ours", state.partition(": ")[2],
                 _MoveAside(path)))
        existed = False
    try:
        return analysisdb.CAnalysisDb(path), existed
    except sqlite3.Error as exc:
        if (getattr(exc, "sqlite_errorname", None) in kNotCorruption
                or not os.path.exists(path)):
            raise _CannotUse(path, exc)
        _Warn("cannot open %s (%s); moved aside to %s, analysing afresh"
              % (path, exc, _MoveAside(path)))
    try:
        return analysisdb.CAnalysisDb(path), False
    except sqlite3.Error as exc:
        raise _CannotUse(path, exc)


# ---------------------------------------------------------------------------
# The stand-in IDE

def _CacheManager():
    """The IDE's cache manager, which opens a file's analysis object from
    disk when asked to create one: the scans a request runs at once need it."""
    from cache.textcache import CCacheManager
    from duvadera import utils
    from duvadera.analysis import CDuVaderaAnalysis
    import singleton

    class CacheManager(CCacheManager):
        def GetAnalysis(self, loc, create=True):
            ana = self.fAnalyses.get(loc)
            if ana is not None or not create or not loc.IsLocalFile():
                return ana
            path = loc.GetLocalPath()
            try:
                data, st = utils.ReadRegularFile(path)
            except OSError:
                return None
            text, mtime = data.decode("utf-8", "replace"), st.st_mtime
            ana = CDuVaderaAnalysis(loc)
            ana.SetText(text)
            ana.fLogicalCache.fMatchedDiskMTime = mtime
            self.fAnalyses[loc] = ana
            mgr = singleton.GetSingletons().fAnalysisMgr
            if mgr is not None:
                mgr.RegisterAnalysis(ana)
            return ana

    return CacheManager()


class Ide:
    """The registry, the analysis manager with its factory, record cache,
    inference object and scan scheduler, as the IDE builds them."""

    def __init__(self, project_dir, db):
        import singleton
        from duvadera import manager, scanscheduler, scopesweeper
        from duvadera import scoperecord as sr, symboldata as sd, treeinspect as ti
        from duvadera.inferencer import CPythonEngine
        from tarvbase import location
        from tarvbase.mime import CFileAttribMgr
        from tarvutils.savable import CSavableManager

        reg = singleton.GetSingletons()
        reg.fCacheMgr = _CacheManager()
        reg.fSavableMgr = CSavableManager()
        reg.fPrefMgr = {}
        reg.fFileAttribMgr = CFileAttribMgr()
        stdlib = [d for d in (kStdlibDir, kTypeshedDir) if os.path.isdir(d)]
        self.factory = manager.CAnalysisFactory(search_dirs=[project_dir], stdlib_dirs=stdlib)
        mgr = self.mgr = manager.CAnalysisManager(self.factory)
        reg.fAnalysisMgr = mgr
        mgr.fAnalysisDb = db
        mgr.fLogicalAnalyzer = mgr.fPyiLogicalAnalyzer = ti.CPGenAnalyzerImpl((3, 11, 0))
        mgr.fPrimaryScanName, mgr.fDerivedScanName = kPrimaryScanName, kDerivedScanName
        mgr.fScopeTextCache = scopesweeper.CScopeTextCache()
        mgr.fPyConfig.python_path_locs = [location.CreateFromName(d)
                                          for d in [project_dir] + stdlib]
        mgr.fHelperProcessProxy = mgr._fHelperProcessSupport = None
        mgr.fLocCache = sd.CLocationCache(mgr)
        self.cache = sr.CInfoCacheImpl(mgr, mgr.fLocCache)
        mgr.fInfoCache = self.cache
        self.cache.SetScanNames([kPrimaryScanName, kDerivedScanName])
        self.engine = CPythonEngine(None)
        self.core = self.engine.CreateCoreImpl(mgr)
        # The manager's inference object holds the core as `_fNativeEngine`
        # and answers the scheduler's NewContext and GetScopeRecord.
        mgr.fInferenceCore = self.engine
        self.sched = scanscheduler.CScanScheduler(kIdlePriority, mgr)
        mgr.fScanScheduler = self.sched
        mgr.SetScanOrders(self.sched._fScanQueue)

    def destroy(self):
        try:
            # What requests scanned is kept for the next run too.
            self.cache.WriteToDatabase()
        finally:
            self._Destroy()

    def _Destroy(self):
        from guiutils import tgtk
        self.sched.destroy()
        self.core.destroy()
        self.cache.destroy()
        self.mgr.fAnalysisDb.destroy()
        tgtk.clear_all()


# ---------------------------------------------------------------------------
# Analysis

def _ReadText(path, keys=None):
    """The file's text, or None with a warning when it cannot be read;
    `keys` (a dict) gets the path's content key (time, size, digest)."""
    from duvadera import utils
    try:
        data, st = utils.ReadRegularFile(path)
    except OSError as exc:
        _Warn("cannot read %s: %s" % (path, exc.strerror))
        return None
    if keys is not None:
        keys[path] = (st.st_mtime, len(data), hashlib.blake2b(data, digest_size=16).digest())
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        _Warn("%s is not UTF-8 text; read with replacements" % path)
        return data.decode("utf-8", "replace")


def CheckFiles(files):
    """Warns of project files that cannot be read, are not UTF-8 or do not
    parse (the scanners take them as they are); {path: content key} of the
    files read."""
    import ast
    import warnings
    keys = {}
    for path in files:
        text = _ReadText(path, keys)
        if text is None:
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                compile(text, path, "exec", ast.PyCF_ONLY_AST, dont_inherit=True)
        except SyntaxError as exc:
            _Warn("%s:%s: syntax error: %s" % (path, exc.lineno, exc.msg))
        except (ValueError, RecursionError, MemoryError) as exc:
            _Warn("%s: cannot be parsed: %s" % (path, exc))
    return keys


def ForgetChangedContent(db, keys):
    """Clears what the database holds of a file unless it was made from the
    content just read: a copy, restore or unpack that puts a file's time
    back leaves the time alone to tell."""
    from tarvbase import location
    locs = {location.CreateFromName(path): key for path, key in keys.items()}
    stored = db.GetContentKeys(list(locs))
    times = {loc: key[0] for loc, key in locs.items()}
    done = db.GetScansDone(times)
    stale = [loc for loc, key in locs.items() if done.get(loc) and stored.get(loc) != key]
    if stale:
        db.ClearInfoForFiles(stale)
    return len(stale)


def KeepContentKeys(db, keys):
    from tarvbase import location
    db.SaveContentKeys({location.CreateFromName(path): key for path, key in keys.items()})


def UpToDateInDb(ide, locs):
    """How many files the database holds a primary scan of at their current time."""
    times = {loc: ide.cache.GetDiskMTime(loc) for loc in locs}
    done = ide.cache.GetScansDoneForMultipleFiles(times)
    return sum(1 for loc in locs if kPrimaryScanName in (done.get(loc) or ""))


def Analyse(ide, locs, imports):
    """Queues the files and runs idle callbacks and due timeouts until the
    scheduler ends and the database is written; the run's figures."""
    from guiutils import tgtk
    stats = types.SimpleNamespace(slices=0, longest=0.0, slice_times=[])
    ended = []
    ide.sched.connect("end", lambda: ended.append(True))
    if not imports:
        ide.sched._fAnalyzeFoundImports = False
    idle = ide.sched._CB_DoIdleAnalysis

    start = last_report = time.monotonic()
    clock = start
    ide.sched.AddParseablesToQueue(locs)
    # As an IDE holds its collector: what start-up made is frozen out of the
    # collections, and they run between slices, not inside them (a full
    # collection took a slice to hundreds of milliseconds).
    gc.collect()
    gc.freeze()
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        while True:
            pending = tgtk.pending_idles()
            if not pending:
                break
            t0 = time.perf_counter()
            ran = tgtk.run_idle(1)
            spent = time.perf_counter() - t0
            if pending[0] == idle:
                stats.slices += ran
                stats.slice_times.append(spent)
                stats.longest = max(stats.longest, spent)
            _CollectIfDue()
            now = time.monotonic()
            tgtk.advance(int((now - clock) * 1000))
            clock = now
            if now - last_report >= 1.0:
                _Progress(ide, locs, now - start)
                last_report = now
    finally:
        if was_enabled:
            gc.enable()
    _Progress(ide, locs, time.monotonic() - start)
    # The last records wait for the cache's write timeout, which no idle
    # callback is left to bring about: a restart would scan their files again.
    ide.cache.WriteToDatabase()
    # Results the core cached while the scans ran may predate records that
    # arrived later (a derived record's parameters met as empty, with no
    # reason to count them incomplete): requests start from the records as
    # they now are, as those of a run that reuses the database do.
    ide.core.ClearAllCaches()
    stats.seconds = time.monotonic() - start
    stats.ended = bool(ended)
    counts = ide.sched._fScanTripleCompletedCount
    stats.primary = sum(n for (_, _, scan), n in counts.items() if scan == kPrimaryScanName)
    stats.secondary = sum(n for (_, _, scan), n in counts.items() if scan == kDerivedScanName)
    return stats


def _CollectIfDue():
    """The collection the interpreter would have started by now, if any, of
    the generation it would have chosen."""
    (t0, t1, t2), (c0, c1, c2) = gc.get_threshold(), gc.get_count()
    if t0 and c0 >= t0:
        gc.collect(2 if c1 + 1 >= t1 and c2 + 1 >= t2 else 1 if c1 + 1 >= t1 else 0)


def _Progress(ide, locs, seconds):
    status = ide.sched.GetStatus()
    queued = sum(q.file_count for q in status.queue_status_list)
    done = sum(1 for loc in locs if not ide.sched.LocationInPrimaryScanQueue(loc))
    print("analysing: %d/%d files, %d queued, %d waiting, %.1f s"
          % (done, len(locs), queued, status.waiting_count, seconds), file=sys.stderr)


# ---------------------------------------------------------------------------
# Completion requests

# The tokens the context scan tells apart: string literals (to their end,
# or unterminated to the line's or the text's end), comments, names and
# numbers, and operators; blanks, line breaks and continuations between them
# are skipped. One C-speed pass; a token's kind is read only where the
# backward scan looks.
_kContextToken = re.compile(r"""
    [rRbBuUfF]{0,2}(?:'''(?:[^\\]|\\.)*?(?:'''|\Z)|\"\"\"(?:[^\\]|\\.)*?(?:\"\"\"|\Z)
                    |'(?:[^\\'\r\n]|\\.)*(?:'|(?=[\r\n])|\Z)|"(?:[^\\"\r\n]|\\.)*(?:"|(?=[\r\n])|\Z))
  | \#[^\r\n]*
  | (?:\d|\.\d)(?:[\w.]|(?<=[eE])[-+])*
  | \w+
  | \.\.\. | \*\*=? | //=? | >>=? | <<=? | -> | [-+*/%&|^@<>=!:]= | [^\w\s]
""", re.S | re.X)
_kOpeners = frozenset("([{")
_kClosers = frozenset(")]}")
_gKeywords = None


def _Kind(tok):
    """"s" string, "c" comment, "d" number, "n" name, else the operator."""
    c = tok[0]
    if c in "'\"" or (c in "rRbBuUfF" and tok[-1] in "'\"" and not tok.isidentifier()):
        return "s"
    if c == "#":
        return "c"
    if c.isdigit() or (c == "." and len(tok) > 1):
        return "d"
    if c == "_" or c.isalnum():
        return "n"
    return tok


class _Tokens:
    """The tokens of the text before the cursor, comments left out."""

    def __init__(self, text):
        global _gKeywords
        if _gKeywords is None:
            import keyword
            # Keywords are no atoms, except the three constants.
            _gKeywords = frozenset(keyword.kwlist) - {"None", "True", "False"}
        from parsetools.logicalstmt import IsUnterminatedString
        toks = _kContextToken.findall(text)
        last = toks[-1] if toks else ""
        self.at_end = bool(last) and text.endswith(last)
        kind = _Kind(last) if last else ""
        self.in_string_or_comment = self.at_end and (
            kind == "c" or (kind == "s" and IsUnterminatedString(last)))
        if "#" in text:
            toks = [t for t in toks if t[0] != "#"]
        self.toks = toks

    def Kind(self, j):
        return _Kind(self.toks[j])

    def EndsAtom(self, j):
        """Whether token j ends an atom or a primary, so that a "(" or "["
        after it is a call or a subscript."""
        kind = self.Kind(j)
        if kind == "n":
            return self.toks[j] not in _gKeywords
        return kind in ("s", "d", "...", ")", "]", "}")


def _Opener(t, j):
    """The index of the bracket that the closing bracket j closes, or -1."""
    depth = 0
    toks = t.toks
    while j >= 0:
        tok = toks[j]
        if tok in _kClosers:
            depth += 1
        elif tok in _kOpeners:
            depth -= 1
            if depth == 0:
                return j
        j -= 1
    return -1


def _PrimaryStart(t, j):
    """The first token of the primary expression (atoms with their calls,
    subscripts and attribute reads) whose last token is j, or -1. One
    backward pass: brackets are jumped over, strings are single tokens."""
    toks = t.toks
    while j >= 0:
        kind = t.Kind(j)
        if kind in _kClosers:
            o = _Opener(t, j)
            if o < 0:
                return -1
            if kind != "}" and o > 0 and t.EndsAtom(o - 1):
                j = o - 1  # a call or a subscript of what ends there
                continue
            return o
        if kind == "n":
            if toks[j] in _gKeywords:
                return -1
            if j >= 1 and toks[j - 1] == ".":
                j -= 2
                if j < 0:
                    return -1
                continue
            return j
        if kind == "s":
            while j > 0 and t.Kind(j - 1) == "s":
                j -= 1  # implicit concatenation
            return j
        if kind in ("d", "..."):
            return j
        return -1
    return -1


def _ExpressionText(t, a, b):
    """The text of tokens a..b, spaced only where two words would join."""
    parts = []
    word = False
    for j in range(a, b + 1):
        tok = t.toks[j]
        kind = t.Kind(j)
        w = kind in ("n", "d") or (kind == "s" and tok[0].isalpha())
        if word and w:
            parts.append(" ")
        parts.append(tok)
        word = w or kind == "s"
    return "".join(parts)


def _CallArguments(t, o, end):
    """(positional count, keyword names) of the complete arguments between the
    call's "(" at o and the last top-level comma at end."""
    toks = t.toks
    positional, keywords = 0, set()
    j = o + 1
    while j < end:
        first = j
        # The argument runs to the next comma outside brackets.
        depth = 0
        while j < end and (depth or toks[j] != ","):
            if toks[j] in _kOpeners:
                depth += 1
            elif toks[j] in _kClosers:
                depth -= 1
            j += 1
        if first + 1 < j and toks[first + 1] == "=" and t.Kind(first) == "n":
            keywords.add(toks[first])
        elif first < j and toks[first] not in ("*", "**"):
            positional += 1
        j += 1
    return positional, keywords


def _CompletionContext(prefix):
    """(mode, expression text, word, call arguments) for the text before the
    cursor (the statement's text up to it). The mode is "attribute" after
    EXPR., "keyword" right after CALLEE( or a comma inside the call, "none"
    inside a string or a comment, else "name"; the arguments are the
    positional count and the keyword names of a keyword call's complete
    arguments."""
    t = _Tokens(prefix)
    if t.in_string_or_comment:
        return "none", None, "", None
    toks = t.toks
    n = len(toks)
    word = ""
    if n and t.at_end and t.Kind(n - 1) in ("n", "d"):
        if t.Kind(n - 1) == "d":
            return "none", None, "", None
        word = toks[-1]
        n -= 1
    prev = n - 1
    if prev < 0:
        return "name", None, word, None
    if toks[prev] == ".":
        start = _PrimaryStart(t, prev - 1)
        if start >= 0:
            return "attribute", _ExpressionText(t, start, prev - 1), word, None
        return "name", None, word, None
    if toks[prev] in ("(", ","):
        # The innermost bracket left open, and the top-level commas in it.
        depth, j, last_comma = 0, prev, -1
        while j >= 0:
            tok = toks[j]
            if tok in _kClosers:
                depth += 1
            elif tok in _kOpeners:
                if depth == 0:
                    break
                depth -= 1
            elif tok == "," and depth == 0 and last_comma < 0:
                last_comma = j
            j -= 1
        if j > 0 and toks[j] == "(" and t.EndsAtom(j - 1):
            start = _PrimaryStart(t, j - 1)
            # The parameters of a def or the bases of a class are no call.
            if start >= 0 and not (start > 0 and toks[start - 1] in ("def", "class")):
                args = _CallArguments(t, j, last_comma if last_comma >= 0 else j + 1)
                return "keyword", _ExpressionText(t, start, j - 1), word, args
    return "name", None, word, None


def _KeywordDefs(ide, loc, scope, expr, resolved, ctx):
    """The defs that a call of `resolved` runs: a def itself, a class's
    __init__ (its __new__ when it has none), an instance's __call__."""
    from duvadera import symboldata as sd
    core = ide.core
    defs = set(core.GetDefsInvokedWhenCalled(resolved, False, ctx))
    inits = {d for d in defs if _DefName(d) == "__init__"}
    if inits:
        defs = (defs - {d for d in defs if _DefName(d) == "__new__"}) | inits
    if any(single.IsInstance() for single in resolved):
        call = core.Resolve(sd.FullyScopedName(loc, scope, "(%s).__call__" % expr), ctx)
        defs |= {single for single in call if single.IsDef()}
    return defs


def _DefName(single):
    from duvadera import symboldata as sd
    name = single.GetDefinedScopeName() or ""
    return sd.SplitScopeNameFromSuffixes(sd.ParentAndLeafScopeNames(name)[1])[0]


def _SuppliedNames(defs, positional, keywords):
    """The parameters that the call's complete arguments fill in every def
    that has them: the first `positional` positional ones (a bound method's
    first parameter is its instance) and those given by keyword."""
    from duvadera import symboldata as sd
    has, filled = {}, {}
    for single in defs:
        info = sd.UnpackDefInfoStr(single.ibytes, True)
        skip = 1 if single.kind == sd.kMethodKind else 0
        slot = 0
        open_positions = True
        for arg in info.arg_info_list:
            if arg.prefix is not None:
                if arg.prefix != "/":
                    open_positions = False  # keyword-only from here
                continue
            if arg.name is None:
                continue
            if skip:
                skip -= 1
                continue
            has[arg.name] = has.get(arg.name, 0) + 1
            if (open_positions and slot < positional) or arg.name in keywords:
                filled[arg.name] = filled.get(arg.name, 0) + 1
            slot += 1
    return {name for name, count in filled.items() if count == has[name]}


def _ScopeSingle(ide, loc, scope, ctx):
    """The record whose names a plain-name completion in `scope` lists: the
    module's, or the def or class that defines the scope."""
    from duvadera import symboldata as sd
    if scope:
        parent, leaf = sd.ParentAndLeafScopeNames(scope)
        name = sd.SplitScopeNameFromSuffixes(leaf)[0]
        for single in ide.core.Resolve(sd.FullyScopedName(loc, parent, name), ctx):
            if (single.IsClass() or single.IsDef()) and single.GetDefinedScopeName() == scope:
                return single
    return sd.SingleResolvedInfo(sd.kModulePrefix, loc, "", None)


def Complete(ide, src, line, col):
    """One request at (line, col) of a SourceFile: (mode, expression,
    {name: words}, milliseconds, the reasons of incompleteness met). The time
    covers the whole request, the file's analysis object included when this
    request makes it."""
    from duvadera import completionsmaker as cm, symboldata as sd
    t0 = time.perf_counter()
    ana = src.Analysis()
    loc = src.loc
    # The text from the start of the statement holding the cursor: an
    # expression or a call may span lines.
    first = ana.FindStatementFirstLine(line)
    prefix = src.text[src.starts[first - 1]:src.Offset(line, col)]
    mode, expr, word, args = _CompletionContext(prefix)
    incomplete = {}
    names = {}
    ctx = None
    if mode != "none":
        scope = ana.FindScopeContainingLine(line)
        ctx = ide.core.NewContext()
        visible = sd.FullyScopedName(loc, scope, "")
        if mode == "name":
            resolved = {_ScopeSingle(ide, loc, scope, ctx)}
            maker = cm.CCompletionsMaker(ide.core, visible_from=visible, for_attrib=False,
                                         incomplete_dict=incomplete)
        else:
            resolved = ide.core.Resolve(sd.FullyScopedName(loc, scope, expr), ctx)
            if mode == "attribute":
                maker = cm.CCompletionsMaker(ide.core, visible_from=visible, for_attrib=True,
                                             incomplete_dict=incomplete)
            else:
                resolved = _KeywordDefs(ide, loc, scope, expr, resolved, ctx)
                maker = cm.CCompletionsMaker(ide.core, visible_from=visible,
                                             invocation_keyword_args_only=True,
                                             incomplete_dict=incomplete)
        if mode == "keyword":
            if resolved:
                maker.Build(resolved, ctx)
        else:
            # One build per record, in a fixed order: where two records bind
            # a name, the first recorded wins, so the set's order (which
            # string hashing varies from process to process) must not decide.
            for single in sorted(resolved, key=lambda s: (str(s.loc), s.scope_name or "",
                                                          s.ibytes)):
                maker.Build({single}, ctx)
        names = {name: words for name, words in maker.GetCompletionsDict().items()
                 if name.startswith(word)}
        if mode == "keyword" and names:
            for name in _SuppliedNames(resolved, *args):
                names.pop(name, None)
    ms = (time.perf_counter() - t0) * 1000.0
    reasons = set(incomplete.values())
    if ctx is not None and ctx.fReasonIncomplete is not None:
        reasons.add(ctx.fReasonIncomplete)
    return mode, expr, names, ms, reasons


# ---------------------------------------------------------------------------

def Run(argv, out=None):
    import contextlib
    from tarvbase import location
    out = sys.stdout if out is None else out
    opts = ParseArgs(argv)
    if opts.help:
        out.write(Usage())
        return 0
    files = {}
    positions = [ParsePosition(opts.dir, p, files) for p in opts.positions]
    log = sys.stderr
    if opts.log is not None:
        try:
            log = open(opts.log, "a", encoding="utf-8", errors="backslashreplace")
        except OSError as exc:
            raise UsageError("cannot open the log file %s: %s" % (opts.log, exc.strerror))
    db_path = opts.db or DefaultDbPath(opts.dir)
    try:
        db, existed = OpenDb(db_path, opts.fresh)
        project_files = ProjectFiles(opts.dir)
        print("project %s: %d Python files, database %s (%s)"
              % (opts.dir, len(project_files), db_path, "reused" if existed else "new"),
              file=out)
        keys = CheckFiles(project_files)
        ForgetChangedContent(db, keys)
        # Standard output carries the results only: what the engine prints
        # while it analyses and answers goes to the log.
        with contextlib.redirect_stdout(log):
            ide = Ide(opts.dir, db)
            try:
                locs = [location.CreateFromName(f) for f in project_files]
                up_to_date = UpToDateInDb(ide, locs)
                stats = Analyse(ide, locs, opts.imports)
                print("analysed %d files in %.1f s: %d primary scans, %d secondary scans, "
                      "%d up to date in the database, %d idle slices, longest slice %.0f ms"
                      % (len(project_files), stats.seconds, stats.primary, stats.secondary,
                         up_to_date, stats.slices, stats.longest * 1000.0), file=out)
                KeepContentKeys(db, keys)
                _WarnIfNotCached(db)
                for (rel, path, line, col, src), text in zip(positions, opts.positions):
                    mode, expr, names, ms, _ = Complete(ide, src, line, col)
                    print("complete %s %s %s (%d names, %.1f ms)"
                          % (text, mode, expr or "-", len(names), ms), file=out)
                    for name in sorted(names):
                        words = sorted(set(names[name]))
                        print("  %s %s" % (name, ",".join(words) if words else "-"), file=out)
                _WarnIfNotCached(db)
            finally:
                ide.destroy()
    finally:
        if log is not sys.stderr:
            log.close()
    return 0


def _WarnIfNotCached(db):
    if db.fWriteError is not None and not getattr(db, "_fWarned", False):
        db._fWarned = True
        _Warn("cannot write the database %s (%s); the rest of this run is not cached"
              % (db.fFilename, db.fWriteError))


def main(argv=None):
    try:
        return Run(sys.argv[1:] if argv is None else argv)
    except UsageError as exc:
        print("analysisdriver: %s" % exc, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
