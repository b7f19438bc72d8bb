"""Helpers every suite shares: the staged tree on the path, a fresh-interpreter
runner and fuzz calls that never hide a broken native error path.

Testing rules (the whole `.ci/run` must stay under 45 minutes on two cores
with every module in; scripts/test.sh prints each suite's wall time):

- Sanitizer and valgrind reruns keep their value by covering the native paths
  each suite exists for (buffer bounds, reference counts, error paths,
  re-entrant callbacks, fuzz), not by re-running every matrix case. Mark those
  tests `@pytest.mark.native`; the reruns under scripts/test.d select
  `-m native` (scripts/lib/sanitize.sh). A table whose rows differ only in
  values needs one or two native rows, not all of them.
- Corpus and differential tests over a whole standard library run once, in
  the plain run: mark them `@pytest.mark.corpus`, never `native`.
- A scenario that needs its own process runs through `run_python` (a fresh
  /usr/bin/python3 with the staged tree on its path; "-O" where behaviour
  follows the optimisation flag; code run under -O reports what it checks
  instead of asserting it, since -O strips assert statements). Process-heavy
  suites run under pytest-xdist, so a test writes only below its tmp_path and
  never changes a file another test reads.
- A fuzz loop lets through only the errors it expects, through `fuzz_call`;
  never `except Exception`: a SystemError ("returned NULL without setting an
  exception", "returned a result with an exception set") is the very fault
  such a loop is there to find. A loop whose callbacks run from destructors
  also turns unraisable errors into failures (`@pytest.mark.filterwarnings(
  "error::pytest.PytestUnraisableExceptionWarning")`).
- Speed is checked by benchmarks in bench/, never by timed tests.
"""
import ast
import os
import subprocess
import sys
import textwrap

PYTHON = "/usr/bin/python3"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"))
STAGE_LIB = os.path.join(BUILD, "stage", "lib")
TESTMODS = os.path.join(BUILD, "testmods")


def python_path():
    """PYTHONPATH of a child interpreter: the staged tree and the test-only
    extensions first, then whatever the caller had."""
    extra = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep)
             if p and p not in (STAGE_LIB, TESTMODS)]
    return os.pathsep.join([STAGE_LIB, TESTMODS] + extra)


def use_staged_tree():
    """Puts the staged tree on this process's path and on its children's.
    The Python the main job asks where a project's imports lead (a virtual
    environment's, else the python3 on PATH) is, for the children, the
    tests' own interpreter, whatever the shell that started them has."""
    for p in (TESTMODS, STAGE_LIB):
        if p not in sys.path:
            sys.path.insert(0, p)
    os.environ["PYTHONPATH"] = python_path()
    os.environ.pop("VIRTUAL_ENV", None)
    first = os.path.dirname(PYTHON)
    os.environ["PATH"] = os.pathsep.join(
        [first] + [p for p in os.environ.get("PATH", "").split(os.pathsep) if p and p != first])


# The warning of a program error that the main job answered past, by a run
# done again in memory: a run of the driver that prints it fails its test,
# unless the test provokes it (`program_error`).
PROGRAM_ERROR_WARNING = "warning: a program error on what the database"


def check_no_program_error(stderr):
    """Fails on the warning of a program error in a driver's standard error."""
    if PROGRAM_ERROR_WARNING in (stderr or ""):
        raise AssertionError("the driver met a program error that it answered past:\n%s"
                             % stderr)


def run_python(code, *flags, args=(), env=None, timeout=120, cwd=None, wrapper=(),
               program_error=False):
    """Runs `code` (dedented) in a fresh /usr/bin/python3 with interpreter
    `flags` (e.g. "-O", "-W", "error::RuntimeWarning") and sys.argv[1:] =
    `args`; `env` entries are added to this process's environment, and
    `wrapper` (e.g. a valgrind command line) starts the interpreter. Returns
    the completed process with stdout and stderr as text; fails on the
    warning of a program error unless `program_error`.

    Code run with -O may hold no assert statement: -O removes it, the
    expression it tests included, so the check would pass whatever happens."""
    code = textwrap.dedent(code)
    if any(f.startswith("-O") for f in flags) and any(
            isinstance(node, ast.Assert) for node in ast.walk(ast.parse(code))):
        raise ValueError("assert statements vanish under -O: print what the test compares, "
                         "or raise AssertionError explicitly")
    return _run([*flags, "-c", code, *args], env, timeout, cwd, wrapper, program_error)


def run_script(path, *args, flags=(), env=None, timeout=120, cwd=None):
    """run_python for a script file."""
    return _run([*flags, path, *args], env, timeout, cwd, (), False)


def _run(argv, env, timeout, cwd, wrapper, program_error):
    environment = dict(os.environ, PYTHONPATH=python_path())
    environment.update(env or {})
    # No stdin: a pytest-xdist worker talks to its controller through its own.
    proc = subprocess.run([*wrapper, PYTHON, *argv], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, env=environment, timeout=timeout,
                          cwd=cwd)
    if not program_error:
        check_no_program_error(proc.stderr)
    return proc


def assert_exit(proc, status=0):
    """Fails, showing both outputs, unless `proc` ended with `status`;
    returns its stdout."""
    assert proc.returncode == status, (
        f"exit status {proc.returncode}, expected {status}\n"
        f"stdout:\n{proc.stdout}\nstderr:\n{proc.stderr}")
    return proc.stdout


def driver_answers(stdout, words=False):
    """{position: names offered} of the main job's output: each `complete
    POSITION ...` line followed by its indented NAME WORDS lines; with
    `words`, {position: {name: set of its words}}."""
    got, current = {}, None
    for line in stdout.splitlines():
        if line.startswith("complete "):
            current = got[line.split()[1]] = {} if words else set()
        elif line.startswith("  ") and current is not None:
            name, kinds = (line.split() + ["-"])[:2]
            if words:
                current[name] = set(kinds.split(",")) - {"-"}
            else:
                current.add(name)
        else:
            current = None
    return got


def python_ok(code, *flags, **options):
    """run_python for code that must end with status 0; returns its stdout."""
    return assert_exit(run_python(code, *flags, **options))


_EXITS_DRIVER = """
import os, sys, threading

def _Child():
    events = [threading.Event() for _ in range(THREADS)]
    for n, event in enumerate(events):
        threading.Thread(target=Loop, args=(n, event.set), daemon=True).start()
    for event in events:
        event.wait()

def _Exits(exits, at_once):
    failed = []
    live = set()
    for _ in range(exits):
        while len(live) >= at_once:
            pid, status = os.wait()
            live.discard(pid)
            if status:
                failed.append(os.waitstatus_to_exitcode(status))
        sys.stdout.flush()
        sys.stderr.flush()
        pid = os.fork()
        if pid == 0:
            _Child()
            sys.exit(0)
        live.add(pid)
    for pid in live:
        status = os.waitpid(pid, 0)[1]
        if status:
            failed.append(os.waitstatus_to_exitcode(status))
    print(failed)

_Exits(int(sys.argv[1]), int(sys.argv[2]))
"""


def exits_with_daemon_threads(setup, threads=4, exits=200, at_once=2, timeout=600):
    """Interpreter exit while daemon threads are inside native calls, many
    times over at the cost of one start-up: `setup` (dedented) runs once in a
    fresh interpreter and defines Loop(n, running); then `exits` children are
    forked from it, `at_once` at a time. Each child runs Loop in `threads`
    daemon threads, waits until every one has called running() (once past its
    first-use work, so that the exit finds them in the loop proper rather than
    in first-use imports, which the interpreter's shutdown does not survive)
    and exits through the interpreter's normal shutdown.
    Fails unless every child ends with status 0 and nothing is written to
    stderr."""
    code = textwrap.dedent(setup) + "\nTHREADS = %d\n" % threads + _EXITS_DRIVER
    proc = run_python(code, args=(str(exits), str(at_once)), timeout=timeout)
    out = assert_exit(proc)
    assert (out.strip().splitlines()[-1:], proc.stderr) == (["[]"], ""), (out, proc.stderr)


def fuzz_call(func, *args, expect=(TypeError, ValueError), **kwargs):
    """Calls func(*args, **kwargs) and returns its result, or the exception
    it raised if that is one of `expect`. Anything else propagates, and a
    SystemError always does, even when `expect` would cover it: it means a
    native function failed without setting an error or returned a value with
    one pending."""
    try:
        return func(*args, **kwargs)
    except SystemError:
        raise
    except expect as exc:
        return exc
