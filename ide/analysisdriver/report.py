"""What the driver tells the user besides its results: usage errors, which
end the run with status 2, and warnings and progress, on standard error
also while the engine's diagnostics go to their log; a standard error that
is closed or fails takes nothing, and never sends them to standard output."""
import contextlib
import os
import stat
import sys

# The user's standard error while the engine's is the log.
_gUserErr = None


class UsageError(Exception):
    """A bad directory or position: the message, and exit status 2."""


class Interrupted(Exception):
    """A run stopped by the user (SIGINT) where it only waited: the message,
    and the status of a command SIGINT ended."""


class OutputFailed(Exception):
    """Standard output could not take the results: the OSError it raised."""

    def __init__(self, error):
        super().__init__(error)
        self.error = error


class _UserStream:
    """A stream of the user's (standard error) that drops what it is given
    once it is closed or fails: what the driver tells besides its results
    is lost then, and the run goes on."""

    def __init__(self, stream):
        self.stream = stream
        self._fFailed = stream is None

    def write(self, text):
        if not self._fFailed:
            try:
                self.stream.write(text)
            except (OSError, ValueError):
                self._fFailed = True
        return len(text)

    def flush(self):
        if not self._fFailed:
            try:
                self.stream.flush()
            except (OSError, ValueError):
                self._fFailed = True

    def Failed(self):
        return self._fFailed


def SettleStderr():
    """Ends a run's writing to standard error: one that cannot take what is
    still buffered for it (closed, full) is replaced by one that takes
    nothing, as the run's own lines were dropped. The interpreter's flush of
    it at exit would fail again and make the status 120 whatever the run
    returned."""
    if sys.stderr is None:
        return
    stream = _UserStream(sys.stderr)
    stream.flush()
    if stream.Failed():
        sys.stderr = stream


# The user's standard error as last asked for.
_gErr = None


def UserErr():
    """The user's standard error to write to."""
    global _gErr
    if _gUserErr is not None:
        return _gUserErr
    if _gErr is None or _gErr.stream is not sys.stderr:
        _gErr = _UserStream(sys.stderr)
    return _gErr


@contextlib.contextmanager
def DiagnosticsTo(log):
    """Sends what the engine writes to standard error (reported exceptions,
    `logging`, unraisable errors) to `log`; the driver's own lines still
    reach the user's standard error."""
    global _gUserErr
    saved = _gUserErr
    _gUserErr = UserErr()
    try:
        with contextlib.redirect_stderr(log):
            yield
    finally:
        _gUserErr = saved


def Warn(text):
    print("warning: %s" % text, file=UserErr())


def RaisedAt(exc):
    """Where `exc` was raised, as FILE:LINE in FUNCTION of the innermost
    Python frame its traceback holds (a native function's caller), or
    "an unknown place"."""
    import traceback
    frames = traceback.extract_tb(exc.__traceback__)
    if not frames:
        return "an unknown place"
    last = frames[-1]
    return "%s:%s in %s" % (Shown(last.filename), last.lineno, last.name)


def Shown(path):
    """The path as one printable line: bytes that are not UTF-8 and control
    characters (a newline in a name) escaped."""
    text = os.fsencode(path).decode("utf-8", "backslashreplace")
    return "".join(c if c.isprintable() or c == " " else c.encode("unicode_escape").decode()
                   for c in text)


class EngineLog:
    """Where the engine's diagnostics go, counting their lines: the file the
    user named (appended to, opened at once so that a bad name is a usage
    error), standard error for "-", or by default a file beside the
    database that holds the last run's diagnostics, made only when the
    first line comes. The default file is emptied, so it must be no other
    file's: a link, a hard link (a name of another file too) or a file of
    another user's there is refused, at the start and when it is made. A
    log that cannot be written (a full disk) drops the diagnostics with one
    warning; the run goes on. An interrupted run's log keeps what came
    before the interrupt."""

    def __init__(self, named, default_path, check_default):
        self.lines = 0
        self._fFile = None
        self._fInterrupted = False
        self._fToUserErr = named == "-"
        if self._fToUserErr:
            self.path = None
            self._fFile = UserErr()
        elif named is not None:
            self.path = named
            self._fFile = self._Open(True)
        else:
            self.path = default_path
            check_default(self.path)

    def _Open(self, append):
        # A pipe that no one reads fails (ENXIO) in place of waiting for a
        # reader. The default log is no link, and is emptied only once it
        # is known to be the user's own file that no other name reaches.
        flags = os.O_WRONLY | os.O_CREAT | os.O_NONBLOCK | os.O_NOCTTY
        flags |= os.O_APPEND if append else os.O_NOFOLLOW
        try:
            fd = os.open(self.path, flags, 0o666)
        except OSError as exc:
            raise UsageError("cannot open the log file %s: %s" % (Shown(self.path), exc.strerror))
        try:
            if not append:
                st = os.fstat(fd)
                if not stat.S_ISREG(st.st_mode) or st.st_uid != os.geteuid():
                    raise UsageError("the log file %s is no file of the user's own"
                                     % Shown(self.path))
                if st.st_nlink > 1:
                    raise UsageError("the log file %s is a hard link (%d names reach it)"
                                     % (Shown(self.path), st.st_nlink))
                os.ftruncate(fd, 0)
            os.set_blocking(fd, True)
            return os.fdopen(fd, "a" if append else "w", encoding="utf-8",
                             errors="backslashreplace")
        except OSError as exc:
            os.close(fd)
            raise UsageError("cannot open the log file %s: %s" % (Shown(self.path), exc.strerror))
        except BaseException:
            os.close(fd)
            raise

    # What code that prints may ask of its stream.
    encoding, errors = "utf-8", "backslashreplace"

    def isatty(self):
        return False

    def _Drop(self, why):
        """From now on the diagnostics go nowhere, with one warning."""
        Warn("%s; the engine's diagnostics are dropped" % why)
        if self._fFile is not None:
            with contextlib.suppress(OSError):
                self._fFile.close()
        self.path = None
        self._fFile = open(os.devnull, "w")

    def _Failed(self, exc):
        self._Drop("cannot write the log file %s (%s)" % (Shown(self.path), exc.strerror))

    def Interrupted(self):
        """The run is interrupted: from now on the diagnostics are dropped,
        and the count of those logged goes unsaid (the user gets one line)."""
        self._fInterrupted = True

    def write(self, text):
        if self._fInterrupted:
            return len(text)
        if self._fFile is None:
            try:
                self._fFile = self._Open(False)
            except UsageError as exc:
                # Too late to refuse the run.
                self._Drop(exc)
        self.lines += text.count("\n")
        try:
            self._fFile.write(text)
        except OSError as exc:
            self._Failed(exc)
        return len(text)

    def flush(self):
        if self._fFile is not None and not self._fInterrupted:
            try:
                self._fFile.flush()
            except OSError as exc:
                self._Failed(exc)

    def close(self):
        """Closes the file; the line for standard error that says how many
        diagnostics it got, or None."""
        if self._fFile is None or self._fToUserErr:
            return None
        try:
            self._fFile.close()
        except OSError as exc:
            self._Failed(exc)
            self._fFile.close()
        if not self.lines or self.path is None or self._fInterrupted:
            return None
        return "engine diagnostics: %d line%s in %s" % (
            self.lines, "" if self.lines == 1 else "s", Shown(self.path))
