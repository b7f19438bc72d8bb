"""The analysis database file: where it lives, what is done with what the
database stand-in finds it to be (ours, damaged, of an earlier or another
format, another program's), moving a damaged one of ours aside (at open,
or when a read meets damage), the lock that keeps two runs of the driver
off one database at once, and opening it; a database the user cannot
write, a Python source file, and a file of another program's are refused
with a usage error and left as they are."""
import contextlib
import errno
import fcntl
import hashlib
import os
import re
import sqlite3
import stat

from . import report
from .report import UsageError, Warn

def DefaultDbPath(project_dir):
    key = hashlib.sha1(project_dir.encode("utf-8", "surrogateescape")).hexdigest()[:16]
    name = re.sub(r"[^\w.-]", "_", os.path.basename(project_dir)) or "root"
    # The key tells projects apart: the name, cut to leave room for the
    # files kept beside the database, only shows which it is.
    name = name.encode("utf-8", "surrogateescape")[:100].decode("utf-8", "ignore")
    return os.path.join(os.path.expanduser("~"), ".cache", "tarv", "%s-%s.db" % (name, key))


def _CannotUse(path, exc):
    """The usage error for a database that cannot be opened as it is."""
    return UsageError("cannot use the database %s (%s); give a --db in a directory you can "
                      "write" % (report.Shown(path), exc))


def Suffixes():
    """The suffixes of the database and of the files SQLite keeps beside it."""
    from duvadera import analysisdb
    return ("",) + analysisdb.kBesideSuffixes


def NamesTheDatabase(name, path):
    """Whether `name` names the database on `path` or a file SQLite keeps
    beside it: by its path, or as another name (a hard link) of one that
    is there, which text appended to would land in."""
    names = [path + suffix for suffix in Suffixes()]
    if os.path.realpath(name) in {os.path.realpath(n) for n in names}:
        return True
    try:
        st = os.stat(name)
    except OSError:
        return False
    for n in names:
        with contextlib.suppress(OSError):
            if os.path.samestat(st, os.stat(n)):
                return True
    return False


# The name a damaged database is moved aside to, and the default log's.
kAsideSuffix = ".bad"
kLogSuffix = ".log"
# Names of Python source: a database there would be imported, or analysed.
kSourceSuffixes = (".py", ".pyi", ".pyw")


def CheckNameLength(path):
    """A usage error unless the file system takes the names of the database
    and of the files kept beside it: SQLite says only that it cannot open
    the file, after making it, when its journal's name is too long. Asked
    before anything is made: a directory still to be made is asked of the
    one it will be made in."""
    directory = os.path.dirname(os.path.abspath(path))
    while not os.path.isdir(directory) and os.path.dirname(directory) != directory:
        directory = os.path.dirname(directory)
    try:
        longest = os.pathconf(directory, "PC_NAME_MAX")
    except (OSError, ValueError):
        longest = 255
    name = len(os.fsencode(os.path.basename(path)))
    extra = len(kAsideSuffix) + max(len(s) for s in Suffixes())
    if name + extra > longest:
        raise UsageError("the database's name is too long for the file system: %s has %d bytes, "
                         "the files kept beside it add %d, and a name there may have %d; give "
                         "a shorter --db" % (report.Shown(os.path.basename(path)), name, extra,
                                             longest))


def CheckOwnFile(name, what, follow=False, one_name=False, option="--db"):
    """A usage error unless `name`, when there, is a regular file of the
    user's own that the user can write (a link to one with `follow`, else
    no link; with `one_name` no hard link either, a file that no other name
    reaches): a file the driver may write, move aside or delete. A link
    may lead to someone else's file, a hard link to another of the user's.
    The error names `option` as the way to give another file."""
    try:
        st = os.stat(name) if follow else os.lstat(name)
    except FileNotFoundError:
        if not os.path.lexists(name):
            return
        raise UsageError("cannot use the %s %s: a link to nothing" % (what, report.Shown(name)))
    except OSError as exc:
        raise UsageError("cannot use the %s %s: %s" % (what, report.Shown(name), exc.strerror))
    if stat.S_ISLNK(st.st_mode):
        raise UsageError("the %s %s is a link; give a %s of your own"
                         % (what, report.Shown(name), option))
    if not stat.S_ISREG(st.st_mode):
        raise UsageError("the %s %s is no file" % (what, report.Shown(name)))
    if st.st_uid != os.geteuid():
        raise UsageError("the %s %s belongs to another user; give a %s of your own"
                         % (what, report.Shown(name), option))
    if one_name and st.st_nlink > 1:
        raise UsageError("the %s %s is a hard link (%d names reach it); give a %s of your own"
                         % (what, report.Shown(name), st.st_nlink, option))
    if not os.access(name, os.R_OK | os.W_OK):
        raise UsageError("cannot write the %s %s; give a --db you can write"
                         % (what, report.Shown(name)))


def _CheckWritable(path):
    """A usage error unless the database and the files SQLite keeps beside
    it can be made or written, and those there are regular files of the
    user's own."""
    directory = os.path.dirname(os.path.abspath(path))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise UsageError("cannot write the database's directory %s; give a --db in a directory "
                         "you can write" % report.Shown(directory))
    for suffix in Suffixes():
        CheckOwnFile(path + suffix, "database", follow=True)


def CheckNotSource(path, project_files):
    """A usage error when `path` names Python source: a name with a source
    suffix, or one of the project's files by another name (a link), which,
    empty, would be taken for a new database and written over."""
    if os.path.splitext(path)[1] in kSourceSuffixes:
        raise UsageError("the database %s has the name of a Python source file; give another "
                         "--db" % report.Shown(path))
    try:
        st = os.stat(path)
    except OSError:
        return
    if st.st_size or not stat.S_ISREG(st.st_mode):
        return  # a file that is not empty is no new database: what it is is read
    for source in project_files:
        try:
            same = os.path.samestat(st, os.stat(source))
        except OSError:
            continue
        if same:
            raise UsageError("the database %s is the project's file %s; give another --db"
                             % (report.Shown(path), report.Shown(source)))


class RunLock:
    """Keeps other runs of the driver off the database files it holds, for
    the rest of the run: a run that finds a file held waits until the run
    holding it ends. The records a run writes are whole only once its
    analysis has ended; another run reading them before would take what
    is still missing for absent. The lock is the file's own (flock), so
    that it goes with the file when the file is moved aside or deleted,
    and ends with the process that held it, killed or not."""

    def __init__(self):
        self._fHeld = []

    def Hold(self, path):
        """Holds the file at `path` (making an empty one where there is
        none), waiting for another run that holds it."""
        while True:
            with contextlib.suppress(FileNotFoundError):
                st = os.stat(path)
                if any(os.path.samestat(st, os.fstat(fd)) for fd in self._fHeld):
                    return
            try:
                fd = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC | os.O_NOCTTY, 0o644)
            except OSError as exc:
                raise UsageError("cannot open the database %s: %s"
                                 % (report.Shown(path), exc.strerror))
            try:
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError as exc:
                    if exc.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                        raise UsageError("cannot lock the database %s: %s"
                                         % (report.Shown(path), exc.strerror))
                    holder = _Holder(fd)
                    try:
                        print("analysing: waiting for %s on the database %s to end"
                              % (holder, report.Shown(path)), file=report.UserErr())
                        fcntl.flock(fd, fcntl.LOCK_EX)
                    except KeyboardInterrupt:
                        raise report.Interrupted(
                            "interrupted while waiting for %s on the database %s"
                            % (holder, report.Shown(path))) from None
                # What it held may have been moved aside or deleted meanwhile.
                with contextlib.suppress(FileNotFoundError):
                    if os.path.samestat(os.fstat(fd), os.stat(path)):
                        self._fHeld.append(fd)
                        fd = None
                        return
            finally:
                if fd is not None:
                    os.close(fd)

    def Release(self):
        """Ends the lock: only once the run's connections to the files are
        closed, since closing any descriptor of a file drops the locks
        SQLite holds on it in this process."""
        held, self._fHeld = self._fHeld, []
        for fd in held:
            os.close(fd)


def _Holder(fd):
    """The run that holds the lock on the file open as `fd`, as the waiting
    line names it: its process and command line, as the system's table of
    locks and the process's own entry tell them; "another run" when they
    do not."""
    st = os.fstat(fd)
    file_id = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    try:
        with open("/proc/locks", encoding="ascii", errors="replace") as f:
            table = f.read().splitlines()
    except OSError:
        return "another run"
    pids = set()
    for line in table:
        # "N: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE START END"; a lock
        # waited for has "->" before its kind.
        fields = line.split()
        if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5] == file_id:
            pids.add(fields[4])
    pids.discard(str(os.getpid()))
    pid = pids.pop() if len(pids) == 1 else None
    if pid is None or not pid.isdigit() or pid == "0":
        return "another run"  # none, or a process of another pid namespace
    try:
        with open("/proc/%s/cmdline" % pid, "rb") as f:
            words = f.read().rstrip(b"\0").split(b"\0")
    except OSError:
        return "the run of process %s" % pid
    command = report.Shown(os.fsdecode(b" ".join(words)))
    if len(command) > kShownCommand:
        command = command[:kShownCommand - 3] + "..."
    return "the run of process %s%s" % (pid, " (%s)" % command if command else "")


# How much of the waited-for run's command line the waiting line shows.
kShownCommand = 100


# How the warning of a database moved aside names what it was.
def _WhatMovedAside(kind):
    from duvadera import analysisdb
    return {
        analysisdb.kDamaged: "a damaged analysis database",
        analysisdb.kEarlier: "an analysis database of an earlier format",
        analysisdb.kOtherFormat: "an analysis database of another format",
        analysisdb.kUnknown: "a damaged database",
    }[kind]


def _Classify(path):
    from duvadera import analysisdb
    try:
        return analysisdb.Classify(path)
    except sqlite3.Error as exc:
        if analysisdb.CannotUse(exc):
            raise _CannotUse(path, exc)
        raise


def _MoveAside(path):
    """Moves the database (and the files SQLite keeps beside it) to F.bad,
    in the place of the copy moved there before: one copy is kept, the
    newest. The name taken. Through a link, what is damaged is the file it
    leads to: that is moved, and the link stays, to lead to the new one."""
    path = os.path.realpath(path)
    aside = path + kAsideSuffix
    suffixes = Suffixes()
    for suffix in suffixes:
        CheckOwnFile(aside + suffix, "database moved aside")
    try:
        for suffix in suffixes:
            # What the copy before had beside it would not belong to this one.
            if os.path.lexists(aside + suffix) and not os.path.exists(path + suffix):
                os.remove(aside + suffix)
        for suffix in suffixes:
            if os.path.exists(path + suffix):
                os.replace(path + suffix, aside + suffix)
    except OSError as exc:
        raise UsageError("cannot move the damaged database %s aside: %s"
                         % (report.Shown(path), exc.strerror))
    return aside


def _Remove(path):
    # Through a link, the database is the file it leads to, beside which
    # SQLite keeps its files: the link stays, to lead to the new one.
    path = os.path.realpath(path)
    try:
        for suffix in Suffixes():
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
    except OSError as exc:
        raise UsageError("cannot delete the database %s: %s" % (report.Shown(path), exc.strerror))


def OpenDb(path, fresh, default=False, lock=None):
    """The analysis database on `path` and whether it existed before;
    `default` for the driver's own name for it under ~/.cache/tarv/, where
    a file that cannot be read is taken for a damaged database of ours.
    `lock` (a RunLock), when given, holds the file from before it is read
    to the end of the run."""
    from duvadera import analysisdb
    try:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    except OSError as exc:
        raise UsageError("cannot make the database's directory: %s" % exc)
    if os.path.exists(path) and not os.path.isfile(path):
        # Only a file is ever deleted or moved aside.
        raise UsageError("the database %s is no file" % report.Shown(path))
    _CheckWritable(path)
    if lock is not None:
        lock.Hold(path)
    existed = os.path.exists(path) and os.path.getsize(path) > 0
    kind, why = _Classify(path) if existed else (analysisdb.kOurs, None)
    if kind == analysisdb.kForeign or (kind == analysisdb.kUnknown and not default):
        raise UsageError("%s is no analysis database (%s); left as it is: give another --db"
                         % (report.Shown(path), why))
    if fresh and existed:
        if kind == analysisdb.kLocked:
            raise UsageError("cannot read the database %s (%s); not deleted: give another --db"
                             % (report.Shown(path), why))
        _Remove(path)
        existed = False
    elif kind == analysisdb.kLocked:
        # Held by another connection past the wait (a rollback journal's
        # lock), so not even read: waiting again would find the same.
        Warn("cannot read the database %s (%s); this run is not cached"
             % (report.Shown(path), why))
        return analysisdb.CAnalysisDb(":memory:"), False
    elif kind != analysisdb.kOurs:
        _WarnMovedAside(path, kind, why)
        existed = False
    if not existed and lock is not None:
        lock.Hold(path)  # the file made in the place of the one deleted or moved aside
    # The name as it is: ":memory:" too names a file.
    filename = os.path.abspath(path)
    try:
        return analysisdb.CAnalysisDb(filename), existed
    except sqlite3.Error as exc:
        if analysisdb.CannotUse(exc) or not os.path.exists(path):
            raise _CannotUse(path, exc)
        Warn("cannot open %s (%s); moved aside to %s, analysing afresh"
             % (report.Shown(path), exc, report.Shown(_MoveAside(path))))
    if lock is not None:
        lock.Hold(path)
    try:
        return analysisdb.CAnalysisDb(filename), False
    except sqlite3.Error as exc:
        raise _CannotUse(path, exc)


def _WarnMovedAside(path, kind, why):
    Warn("%s is %s (%s); moved aside to %s, analysing afresh"
         % (report.Shown(path), _WhatMovedAside(kind), why, report.Shown(_MoveAside(path))))


def ReplaceDamaged(path, damage, lock=None):
    """A new database on `path` in the place of the closed one whose reads
    met `damage`, which is moved aside."""
    from duvadera import analysisdb
    _WarnMovedAside(path, analysisdb.kDamaged, damage)
    return OpenDb(path, False, lock=lock)[0]


def InMemoryAfterOwnDamage(path, damage):
    """A database in memory for the rest of the run, in the place of the
    closed one on `path` that this run made and whose reads met `damage`
    all the same: that is not the file's fault, and no other file is moved
    aside."""
    from duvadera import analysisdb
    Warn("the database %s that this run made met damage (%s); analysing again in memory, "
         "not cached" % (report.Shown(path), damage))
    return analysisdb.CAnalysisDb(":memory:")


def InMemoryForRetry():
    """A database in memory for the run done again without the one that
    was there, on which it failed outside the database's reads and writes."""
    from duvadera import analysisdb
    return analysisdb.CAnalysisDb(":memory:")


# The start of the warning of a program error that a run done again in
# memory answered past: no run of the tests may print it unasked.
kProgramErrorWarning = "a program error on what the database"


def MoveAsideAfterProgramError(path, failure):
    """Moves the database on `path` aside: the run failed with the program
    error `failure` on what it holds (records that pass the database's
    checks, which the engine cannot take), and answered once analysed
    without it. The warning names the error and where it was raised."""
    Warn("%s %s holds: %s (raised at %s); moved aside to %s, answered from an analysis in "
         "memory" % (kProgramErrorWarning, report.Shown(path), report.Shown(
             "%s: %s" % (type(failure).__name__, failure)), report.RaisedAt(failure),
                     report.Shown(_MoveAside(path))))


# ---------------------------------------------------------------------------


def WarnIfNotCached(db):
    why = db.TakeWriteError()
    if why is not None:
        Warn("cannot write the database %s (%s); the rest of this run is not cached"
             % (report.Shown(db.fFilename), why))
