"""Stand-in for the IDE's Python side of the analysis engine, driven from the
command line: analyse a project into the analysis database, then answer
completion requests at positions in its files.

    python3 -m analysisdriver [--db FILE] [--fresh] [--no-imports] [--log FILE] [DIR [FILE:LINE:COL ...]]

Without DIR the bundled sample project is analysed and asked at the
positions its POSITIONS file lists. FILE is relative to DIR, LINE counts from
1 and COL from 0, in characters; lines end at \\n, \\r\\n and \\r. The database
is a cache: a damaged one is moved aside and the project analysed afresh, a
file of its records counts only when made from the file's present content,
and a full disk ends caching, not the run; a database that cannot be written,
a Python source file and a file of another program's are refused and left
as they are, --fresh deletes nothing but an analysis database, and runs on
one database take turns.
Standard output carries only the results; the engine's diagnostics go to
standard error or to the --log file.

One module per concern: cli (options, the run, its output), report (usage
errors, warnings and progress), database (the database file), project (the
project's files), contentkeys (the scan names and the content check of the
records), cutoff (the redo of what a change reaches, round by round),
analysis (the stand-in IDE and the idle analysis), cursor (the context before
the cursor) and completion (one request).
"""
import sys

try:
    from .builtfor import kExecutable, kVersion
except ImportError:  # the sources, run unbuilt
    kVersion = None


def main(argv=None):
    """The command line's run (`argv` default the process's arguments); its
    exit status. The engine's modules load into the Python they are built
    for only: under another one a line that says so and status 2, in place
    of the ImportError the first of them raises, which is why the command
    line's own module is imported only here. Ctrl-C ends the run with one
    line and status 130."""
    from .report import SettleStderr
    try:
        return _Run(argv)
    finally:
        SettleStderr()


def _Run(argv):
    if kVersion is not None and sys.version_info[:2] != kVersion:
        from .report import UserErr
        print("analysisdriver: the analysis engine is built for Python %d.%d (%s), not this "
              "Python %d.%d (%s)" % (kVersion + (kExecutable,) + sys.version_info[:2]
                                     + (sys.executable,)), file=UserErr())
        return 2
    try:
        from . import cli
        return cli.main(argv)
    except KeyboardInterrupt:
        # Ctrl-C, from the start on. What a run cut short wrote counts for
        # nothing until an analysis ends (contentkeys), so the database
        # stays a sound cache.
        import signal
        from .report import UserErr
        print("analysisdriver: interrupted; the next run on the database redoes what this one "
              "left unfinished", file=UserErr())
        return 128 + signal.SIGINT


def Exit(status):
    """Ends the process of a command line's run with its status. The run is
    over, its results written and its database closed: a Ctrl-C from here
    on ends the process as SIGINT ends a command. Python's handler raised
    KeyboardInterrupt inside Python's own shutdown (logging's, threading's),
    which printed it as an ignored exception and ended with status 0."""
    import signal
    import threading
    if threading.current_thread() is threading.main_thread():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(status)
