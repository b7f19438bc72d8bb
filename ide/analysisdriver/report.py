"""What the driver tells the user besides its results: usage errors, which
end the run with status 2, and warnings and progress, on standard error
also while the engine's diagnostics go to their log."""
import contextlib
import os
import sys

# The user's standard error while the engine's is the log.
_gUserErr = None


class UsageError(Exception):
    """A bad directory or position: the message, and exit status 2."""


def UserErr():
    return sys.stderr if _gUserErr is None else _gUserErr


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
    first line comes."""

    def __init__(self, named, db_path):
        self.lines = 0
        self._fFile = None
        if named == "-":
            self.path = None
            self._fFile = sys.stderr
        elif named is not None:
            self.path = named
            self._fFile = self._Open("a")
        else:
            self.path = db_path + ".log"

    def _Open(self, mode):
        # A pipe that no one reads fails (ENXIO) in place of waiting for a
        # reader.
        flags = os.O_WRONLY | os.O_CREAT | os.O_NONBLOCK | os.O_NOCTTY
        flags |= os.O_APPEND if mode == "a" else os.O_TRUNC
        try:
            fd = os.open(self.path, flags, 0o666)
        except OSError as exc:
            raise UsageError("cannot open the log file %s: %s" % (Shown(self.path), exc.strerror))
        try:
            os.set_blocking(fd, True)
            return os.fdopen(fd, mode, encoding="utf-8", errors="backslashreplace")
        except BaseException:
            os.close(fd)
            raise

    # What code that prints may ask of its stream.
    encoding, errors = "utf-8", "backslashreplace"

    def isatty(self):
        return False

    def write(self, text):
        if self._fFile is None:
            try:
                self._fFile = self._Open("w")
            except UsageError as exc:
                # Too late to refuse the run: the diagnostics are dropped.
                Warn("%s; the engine's diagnostics are dropped" % exc)
                self.path = None
                self._fFile = open(os.devnull, "w")
        self.lines += text.count("\n")
        return self._fFile.write(text)

    def flush(self):
        if self._fFile is not None:
            self._fFile.flush()

    def close(self):
        """Closes the file; the line for standard error that says how many
        diagnostics it got, or None."""
        if self._fFile is None or self._fFile is sys.stderr:
            return None
        self._fFile.close()
        if not self.lines or self.path is None:
            return None
        return "engine diagnostics: %d line%s in %s" % (
            self.lines, "" if self.lines == 1 else "s", Shown(self.path))
