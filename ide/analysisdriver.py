"""Stand-in for the IDE's Python side of the analysis engine, driven from the
command line: analyse a project into the analysis database, then answer
completion requests at positions in its files.

    python3 -m analysisdriver [--db FILE] [--fresh] [--no-imports] [DIR [FILE:LINE:COL ...]]

Without DIR the bundled sample project is analysed and asked at the
positions its POSITIONS file lists. FILE is relative to DIR, LINE counts from
1 and COL from 0, in characters. The database is a cache: a damaged or
foreign file is moved aside and the project analysed afresh, a file of its
records counts only when made from the file's present content, and a full
disk ends caching, not the run; a database that cannot be written is
refused, and --fresh deletes nothing but an analysis database.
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

_kNameRun = r"[A-Za-z_]\w*(?:\s*\.\s*[A-Za-z_]\w*)*"


class UsageError(Exception):
    """A bad directory or position: the message, and exit status 2."""


def _Warn(text):
    print("warning: %s" % text, file=sys.stderr)


# ---------------------------------------------------------------------------
# Arguments and positions

def ParseArgs(argv):
    opts = types.SimpleNamespace(db=None, fresh=False, imports=True, dir=None, positions=[])
    args = list(argv)
    rest = []
    while args:
        a = args.pop(0)
        if a == "--db":
            if not args:
                raise UsageError("--db needs a file name")
            opts.db = args.pop(0)
        elif a.startswith("--db="):
            opts.db = a[len("--db="):]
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


def ParsePosition(project_dir, text):
    """(relative file, absolute path, line, col, the file's lines) of
    FILE:LINE:COL; a column past the line's end is moved to it."""
    m = re.match(r"^(.+):(\d+):(\d+)$", text)
    if not m:
        raise UsageError("not a FILE:LINE:COL position: %s" % text)
    rel, line, col = m.group(1), int(m.group(2)), int(m.group(3))
    path = os.path.normpath(os.path.join(project_dir, rel))
    if not path.startswith(project_dir + os.sep) or not os.path.isfile(path):
        raise UsageError("no such file in the project: %s" % rel)
    if not _NameIsText(path):
        raise UsageError("%s is left out of the analysis: its name is not UTF-8" % _Shown(rel))
    source = _ReadText(path)
    if source is None:
        raise UsageError("cannot read %s" % rel)
    lines = source.splitlines()
    if not 1 <= line <= len(lines):
        raise UsageError("no line %d in %s (%d lines)" % (line, rel, len(lines)))
    if col > len(lines[line - 1]):
        _Warn("column %d past the end of line %d of %s; completing at its end"
              % (col, line, rel))
        col = len(lines[line - 1])
    return rel, path, line, col, lines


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

def _CompletionContext(prefix):
    """(mode, expression text, word) for the text before the cursor."""
    word = re.search(r"\w*$", prefix).group(0)
    before = prefix[:len(prefix) - len(word)]
    m = re.search(r"(%s)\s*\.\s*$" % _kNameRun, before)
    if m:
        return "attribute", re.sub(r"\s+", "", m.group(1)), word
    stripped = before.rstrip()
    if stripped.endswith(("(", ",")):
        callee = _OpenCallee(stripped)
        if callee:
            return "keyword", callee, word
    return "name", None, word


def _OpenCallee(text):
    """The name run before the innermost unclosed "(" of `text`, or None
    (strings and comments are not told apart: a line's text is enough)."""
    depth_stack = []
    quote = None
    i = 0
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c in "([{":
            depth_stack.append((c, i))
        elif c in ")]}" and depth_stack:
            depth_stack.pop()
        i += 1
    if not depth_stack or depth_stack[-1][0] != "(":
        return None
    m = re.search(r"(%s)\s*$" % _kNameRun, text[:depth_stack[-1][1]])
    return re.sub(r"\s+", "", m.group(1)) if m else None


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


def Complete(ide, loc, text_lines, ana, line, col):
    """One request: (mode, expression, {name: words}, milliseconds, the
    reasons of incompleteness met)."""
    from duvadera import completionsmaker as cm, symboldata as sd
    t0 = time.perf_counter()
    row = text_lines[line - 1] if line <= len(text_lines) else ""
    prefix = row[:col]
    mode, expr, word = _CompletionContext(prefix)
    scope = ana.FindScopeContainingLine(line)
    ctx = ide.core.NewContext()
    visible = sd.FullyScopedName(loc, scope, "")
    incomplete = {}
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
            maker = cm.CCompletionsMaker(ide.core, visible_from=visible,
                                         invocation_keyword_args_only=True,
                                         incomplete_dict=incomplete)
    if mode == "keyword":
        maker.Build(resolved, ctx)
    else:
        # One build per record, in a fixed order: where two records bind a
        # name, the first recorded wins, so the set's order (which string
        # hashing varies from process to process) must not decide.
        for single in sorted(resolved, key=lambda s: (str(s.loc), s.scope_name or "", s.ibytes)):
            maker.Build({single}, ctx)
    names = {name: words for name, words in maker.GetCompletionsDict().items()
             if name.startswith(word)}
    ms = (time.perf_counter() - t0) * 1000.0
    reasons = set(incomplete.values())
    if ctx.fReasonIncomplete is not None:
        reasons.add(ctx.fReasonIncomplete)
    return mode, expr, names, ms, reasons


# ---------------------------------------------------------------------------

def Run(argv, out=sys.stdout):
    from duvadera import analysis
    from tarvbase import location
    opts = ParseArgs(argv)
    positions = [ParsePosition(opts.dir, p) for p in opts.positions]
    db_path = opts.db or DefaultDbPath(opts.dir)
    db, existed = OpenDb(db_path, opts.fresh)
    files = ProjectFiles(opts.dir)
    print("project %s: %d Python files, database %s (%s)"
          % (opts.dir, len(files), db_path, "reused" if existed else "new"), file=out)
    keys = CheckFiles(files)
    ForgetChangedContent(db, keys)
    ide = Ide(opts.dir, db)
    try:
        locs = [location.CreateFromName(f) for f in files]
        up_to_date = UpToDateInDb(ide, locs)
        stats = Analyse(ide, locs, opts.imports)
        print("analysed %d files in %.1f s: %d primary scans, %d secondary scans, %d up to date "
              "in the database, %d idle slices, longest slice %.0f ms"
              % (len(files), stats.seconds, stats.primary, stats.secondary, up_to_date,
                 stats.slices, stats.longest * 1000.0), file=out)
        KeepContentKeys(db, keys)
        _WarnIfNotCached(db)
        for (rel, path, line, col, lines), text in zip(positions, opts.positions):
            loc = location.CreateFromName(path)
            ana = analysis.CDuVaderaAnalysis(loc)
            ana.SetText("\n".join(lines) + "\n")
            mode, expr, names, ms, _ = Complete(ide, loc, lines, ana, line, col)
            print("complete %s %s %s (%d names, %.1f ms)"
                  % (text, mode, expr or "-", len(names), ms), file=out)
            for name in sorted(names):
                words = sorted(set(names[name]))
                print("  %s %s" % (name, ",".join(words) if words else "-"), file=out)
        _WarnIfNotCached(db)
    finally:
        ide.destroy()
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
