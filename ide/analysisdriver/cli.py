"""The command line: options and positions, the run from opening the
database to the last request, and the lines it prints on standard output
(a request's line ends with the reasons its answer is incomplete, if any)."""
import contextlib
import errno
import io
import os
import resource
import signal
import sys
import threading
import traceback
import types

from . import analysis, completion, cutoff, database, project, report
from .report import UsageError

kSynopsis = ("python3 -m analysisdriver [--db FILE] [--fresh] [--no-imports] [--log FILE] "
             "[DIR [FILE:LINE:COL ...]]")
kSampleDir = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                          "analysisdriver_sample")
kOptionHelp = (
    ("--db FILE", "the analysis database (default ~/.cache/tarv/, one file per project)"),
    ("--fresh", "delete the database first"),
    ("--no-imports", "do not follow the project's imports"),
    ("--log FILE", "append the engine's diagnostics to FILE, - for standard error "
                   "(default the database's name + .log)"),
    ("-h, --help", "print this help and exit"),
)


def ParseArgs(argv):
    opts = types.SimpleNamespace(db=None, fresh=False, imports=True, log=None, help=False,
                                 dir=None, positions=[])
    args = list(argv)
    rest = []
    while args:
        a = args.pop(0)
        if a == "--":
            rest.extend(args)
            break
        if a in ("--db", "--log") or a.startswith(("--db=", "--log=")):
            option, _, value = a.partition("=")
            if option == a:
                value = args.pop(0) if args else ""
            if not value:
                # An empty name would be taken for the default one.
                raise UsageError("%s needs a file name" % option)
            setattr(opts, option[2:], value)
        elif a in ("-h", "--help"):
            opts.help = True
            return opts
        elif a == "--fresh":
            opts.fresh = True
        elif a == "--no-imports":
            opts.imports = False
        elif a.startswith("-"):
            # Not a directory or a position: a name that starts with "-" is
            # given as ./NAME or after "--".
            raise UsageError("unknown option %s" % report.Shown(a))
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
    if not project.NameIsText(opts.dir):
        # Every file's name holds the directory's, and the engine keeps
        # file names as text.
        raise UsageError("cannot analyse %s: its path is not UTF-8" % report.Shown(opts.dir))
    try:
        root = os.path.samestat(os.stat(opts.dir), os.stat(os.sep))
    except OSError as exc:
        raise UsageError("cannot use the directory %s: %s" % (report.Shown(opts.dir),
                                                                exc.strerror))
    if root:
        # Every file of the system, devices and /proc included, is no
        # project, whatever name (a link) leads to them.
        raise UsageError("not a project directory: %s is the file system's root"
                         % report.Shown(opts.dir))
    return opts


def Usage():
    return "usage: %s\n\noptions:\n%s\n" % (
        kSynopsis, "\n".join("  %-14s %s" % row for row in kOptionHelp))


def Incomplete(reasons):
    """The end of a request's line: what cut its answer short, if anything."""
    return " incomplete: %s" % ",".join(sorted(reasons)) if reasons else ""


def Run(argv, out=None):
    out = sys.stdout if out is None else out
    opts = ParseArgs(argv)
    if opts.help:
        _Emit(out, Usage())
        return 0
    warned = set()
    files = {}
    positions = [project.ParsePosition(opts.dir, p, files, warned) for p in opts.positions]
    db_path = opts.db or database.DefaultDbPath(opts.dir)
    if opts.log not in (None, "-") and database.NamesTheDatabase(opts.log, db_path):
        raise UsageError("the log file %s is the database's" % report.Shown(opts.log))
    database.CheckNameLength(db_path)
    log = report.EngineLog(opts.log, db_path + database.kLogSuffix,
                           lambda path: database.CheckOwnFile(path, "log file", one_name=True,
                                                                     option="--log"))
    lock = database.RunLock()
    db, in_memory, failure = None, False, None
    # Python's own handler only, on the thread that may set one.
    handler = signal.getsignal(signal.SIGINT)
    if threading.current_thread() is not threading.main_thread():
        handler = None
    try:
        if handler is signal.default_int_handler:
            signal.signal(signal.SIGINT, lambda signum, frame: _Interrupted(log))
        project_files = project.ProjectFiles(opts.dir)
        database.CheckNotSource(db_path, project_files)
        db, existed = database.OpenDb(db_path, opts.fresh, default=opts.db is None, lock=lock)
        keys = project.CheckFiles(project_files, warned)
        # Reads that meet damage end an attempt; only the last attempt is
        # shown. A database that was there is moved aside and the project
        # analysed afresh; damage met again, in the database this run made,
        # is not the file's: the run goes on in memory.
        while True:
            shown = io.StringIO()
            attempt = types.SimpleNamespace(db=db, fault=None)
            try:
                damage = _Answer(opts, attempt, db_path, existed, project_files, keys, positions,
                                 log, shown)
            except (UsageError, report.OutputFailed):
                raise
            except Exception as exc:
                if db is not None and not db.destroyed():
                    db.destroy()
                damage = _DamageOf(exc, attempt, existed)
                if damage is None:
                    # Another failure on the database that was there, outside
                    # its reads and writes: the engine's on what it holds, if
                    # the run done again without it answers.
                    failure = exc
                    db, existed, in_memory = database.InMemoryForRetry(), False, True
                    continue
            if damage is None:
                break
            if existed:
                db, existed = database.ReplaceDamaged(db_path, damage, lock), False
            elif not in_memory:
                db, in_memory = database.InMemoryAfterOwnDamage(db_path, damage), True
            else:
                print("analysisdriver: the analysis met damage in its own records in memory "
                      "(%s)" % damage, file=report.UserErr())
                return 1
        if failure is not None:
            database.MoveAsideAfterProgramError(db_path, failure)
            traceback.print_exception(failure, file=log)
        _Emit(out, shown.getvalue())
    finally:
        if db is not None and not db.destroyed():
            db.destroy()
        lock.Release()
        summary = log.close()
        if summary is not None:
            print(summary, file=report.UserErr())
        if handler is signal.default_int_handler:
            signal.signal(signal.SIGINT, handler)
    return 0


def _Interrupted(log):
    """Ctrl-C: the KeyboardInterrupt that ends the run, and the log takes
    nothing more (what the engine's layers report of the interrupt on its
    way is no diagnostic)."""
    log.Interrupted()
    raise KeyboardInterrupt


def _DamageOf(exc, attempt, existed):
    """What a run that failed with `exc` met of damage in the database
    that was there: SQLite's word that the file is damaged, where no read
    of the database's took it for damage; None for a failure outside the
    database's reads and writes. A failure of theirs, or of a run on a
    database it made, is the program's: it is raised."""
    from duvadera import analysisdb
    if not existed:
        raise exc
    if analysisdb.IsCorruption(exc):
        return str(exc)
    if attempt.fault is not None:
        raise exc
    return None


def _Emit(out, text):
    """Writes the results to standard output, at once. A stream on a
    descriptor is written to by the descriptor, to the last byte: when a
    pipe's reader goes while a write waits, the write returns short, and the
    stream's own write takes the short write for the whole, dropping the
    rest with no error, so that the run ended 0 with its results cut."""
    try:
        try:
            fd = out.fileno()
        except (AttributeError, OSError, ValueError):  # io.UnsupportedOperation too
            fd = None
        if fd is None:
            out.write(text)
            out.flush()
            return
        out.flush()
        data = memoryview(text.encode(out.encoding, out.errors or "strict"))
        while data:
            data = data[os.write(fd, data):]
    except OSError as exc:
        raise report.OutputFailed(exc) from None


def _Answer(opts, attempt, db_path, existed, project_files, keys, positions, log, out):
    """One attempt at the run's results on the database `attempt.db`, cut
    short once its reads meet damage; what they met, or None. The database
    is closed, and `attempt.fault` is the program's error that a read or
    write of it raised, if any, which is raised in the end."""
    from tarvbase import location
    db = attempt.db
    try:
        redo = cutoff.RestampAndRedo(db, keys)
    finally:
        attempt.fault = db.fFault
    # Standard output carries the results only: what the engine prints or
    # writes to standard error while it analyses and answers goes to the log.
    with contextlib.redirect_stdout(log), report.DiagnosticsTo(log):
        ide = analysis.Ide(opts.dir, db)
        try:
            print("project %s: %d Python files, %d search directories, database %s (%s)"
                  % (opts.dir, len(project_files), len(ide.search_dirs), report.Shown(db_path),
                     "reused" if existed else "new"), file=out)
            locs = [location.CreateFromName(f) for f in project_files]
            up_to_date = analysis.UpToDateInDb(ide, locs)
            stats = analysis.Analyse(ide, locs, opts.imports, redo)
            if db.fDamage is not None:
                return db.fDamage
            print("analysed %d files in %.1f s: %d primary scans, %d secondary scans, "
                  "%d up to date in the database, %d idle slices, longest slice %.0f ms"
                  % (len(project_files), stats.seconds, stats.primary, stats.secondary,
                     up_to_date, stats.slices, stats.longest * 1000.0), file=out)
            database.WarnIfNotCached(db)
            for (rel, path, line, col, src), text in zip(positions, opts.positions):
                mode, expr, names, ms, reasons = completion.Complete(ide, src, line, col)
                if db.fDamage is not None:
                    return db.fDamage
                print("complete %s %s %s (%d name%s, %.1f ms)%s"
                      % (report.Shown(text), mode, expr or "-", len(names),
                         "" if len(names) == 1 else "s", ms, Incomplete(reasons)), file=out)
                for name in sorted(names):
                    words = sorted(set(names[name]))
                    print("  %s %s" % (name, ",".join(words) if words else "-"), file=out)
            database.WarnIfNotCached(db)
        finally:
            try:
                ide.destroy()
            finally:
                attempt.fault = ide.fault
    if attempt.fault is not None:
        # The program's error in a read or write that the engine reported
        # and dropped.
        raise attempt.fault
    return ide.damage


def main(argv=None):
    # A standard stream that is closed leaves its descriptor to the next
    # file opened, where what is meant for the stream would land.
    closed = [fd for fd in (0, 1, 2) if not _IsOpen(fd)]
    for fd in closed:
        _OntoDevNull(fd)
    try:
        if 1 in closed or sys.stdout is None:
            raise UsageError("standard output is closed: the results have nowhere to go")
        _EnoughDescriptors()
        return Run(sys.argv[1:] if argv is None else argv)
    except UsageError as exc:
        print("analysisdriver: %s" % exc, file=report.UserErr())
        return 2
    except report.Interrupted as exc:
        print("analysisdriver: %s" % exc, file=report.UserErr())
        return 128 + signal.SIGINT
    except TooFewDescriptors as exc:
        print("analysisdriver: %s" % exc, file=report.UserErr())
        return 1
    except OSError as exc:
        if exc.errno not in (errno.EMFILE, errno.ENFILE):
            raise
        # Past the check at the start: descriptors another part took.
        print("analysisdriver: %s%s" % (exc.strerror, "" if exc.errno == errno.ENFILE else
                                        " (this process may have %d: ulimit -n)"
                                        % resource.getrlimit(resource.RLIMIT_NOFILE)[0]),
              file=report.UserErr())
        return 1
    except report.OutputFailed as exc:
        # What is left in the stream's buffer would fail again at exit.
        with contextlib.suppress(AttributeError, OSError, ValueError):
            _OntoDevNull(sys.stdout.fileno())
        if isinstance(exc.error, BrokenPipeError):
            # The reader has gone, as when a pipe's reader has all it
            # wanted: quietly, the status of a command the pipe ended.
            return 128 + signal.SIGPIPE
        print("analysisdriver: cannot write the results to standard output: %s"
              % exc.error.strerror, file=report.UserErr())
        return 1


# The open files a run needs at most at once: the standard streams, the
# database with its lock and the files SQLite keeps beside it, the log, the
# files the scans read and the pipes of the Python it asks, with room to
# spare. A file that cannot be opened would be a scan that cannot run.
kDescriptorsNeeded = 64


class TooFewDescriptors(Exception):
    """The process may not open the files a run needs: the message."""


def _EnoughDescriptors():
    """Raises the limit of open files to kDescriptorsNeeded where it is
    lower (up to the hard limit, which a process may); TooFewDescriptors
    when the hard limit is lower too."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= kDescriptorsNeeded:
        return
    if hard != resource.RLIM_INFINITY and hard < kDescriptorsNeeded:
        raise TooFewDescriptors(
            "the analysis needs %d open files and this process may have %d (ulimit -n); "
            "raise the limit" % (kDescriptorsNeeded, hard))
    resource.setrlimit(resource.RLIMIT_NOFILE, (kDescriptorsNeeded, hard))


def _IsOpen(fd):
    try:
        os.fstat(fd)
    except OSError:
        return False
    return True


def _OntoDevNull(fd):
    null = os.open(os.devnull, os.O_RDWR)
    if null != fd:
        os.dup2(null, fd)
        os.close(null)
