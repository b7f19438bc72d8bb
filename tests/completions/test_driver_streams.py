"""The driver's standard streams and command line at their edges: standard
output on a full device, a pipe whose reader has gone, closed; standard
error closed or full; `--` before DIR; another Python than the engine's.
Standard output carries the results only, and every failure ends in at
most one line, never a traceback."""
import os
import subprocess

import pytest

from tarvtest import PYTHON, ROOT, STAGE_LIB, check_no_program_error, python_path
from test_database import DRIVER, flags, messages  # noqa: F401
from test_driver import POSITIONS, completions, make_project


def run(flags, args, shell="", cwd=None, program=None, env=None):
    """The driver's run (or `program`'s) with its streams as `shell` (a
    redirection of bash's) leaves them, in `cwd`; (status, standard output,
    standard error)."""
    env = dict(os.environ if env is None else env, PYTHONPATH=python_path())
    command = 'exec "$@" %s' % shell
    program = program or [PYTHON, *flags, "-c", DRIVER]
    proc = subprocess.run(["bash", "-c", command, "driver", *program]
                          + [str(a) for a in args], env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300, cwd=cwd)
    assert "Traceback" not in proc.stdout + proc.stderr, proc.stderr
    check_no_program_error(proc.stderr)
    return proc.returncode, proc.stdout, proc.stderr


@pytest.fixture
def project(tmp_path):
    root = make_project(str(tmp_path / "proj"))
    with open(os.path.join(root, "broken.py"), "w") as f:
        f.write("def f(:\n")  # a warning on every run
    return root, tmp_path / "a.db"


def test_standard_output_that_fails(project, flags):
    root, db = project
    args = ["--db", db, "--no-imports", root] + POSITIONS
    status, out, err = run(flags, args, ">/dev/full")
    assert status == 1 and messages(err)[-1] == (
        "analysisdriver: cannot write the results to standard output: No space left on device")
    unused = str(db) + ".unused"
    status, out, err = run(flags, ["--db", unused] + args[2:], ">&-")
    assert status == 2 and messages(err) == [
        "analysisdriver: standard output is closed: the results have nowhere to go"]
    assert not os.path.exists(unused)
    # The reader is gone before the results come: quietly, as a pipe's
    # writer killed by SIGPIPE ends.
    env = dict(os.environ, PYTHONPATH=python_path())
    proc = subprocess.Popen([PYTHON, *flags, "-c", DRIVER] + [str(a) for a in args], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    proc.stdout.close()
    err = proc.stderr.read()
    assert proc.wait(timeout=300) == 141 and "Traceback" not in err
    check_no_program_error(err)
    assert [line for line in messages(err) if not line.startswith("warning:")] == []


def test_a_reader_that_goes_while_the_results_are_written(project, flags):
    """Results far larger than a pipe holds: the write waits on the full
    pipe when the reader has taken its first line and goes, and the run
    ends as a pipe's writer killed by SIGPIPE does, not with status 0 and
    its results cut."""
    root, db = project
    args = ["--db", db, "--no-imports", root] + ["main.py:3:0"] * 400
    env = dict(os.environ, PYTHONPATH=python_path())
    proc = subprocess.Popen([PYTHON, *flags, "-c", DRIVER] + [str(a) for a in args], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    assert proc.stdout.readline().startswith(b"project ")
    # Past what the pipe holds: the writer is still waiting to write.
    assert len(proc.stdout.read(1 << 17)) == 1 << 17
    proc.stdout.close()
    err = proc.stderr.read().decode()
    assert proc.wait(timeout=300) == 141 and "Traceback" not in err
    check_no_program_error(err)


@pytest.mark.parametrize("route", ["unbuffered", "buffered", "launcher"])
@pytest.mark.parametrize("shell", ["2>&-", "2>/dev/full"], ids=["closed", "full"])
def test_standard_error_that_fails(project, flags, shell, route):
    """The warnings and the count of the engine's diagnostics are lost, and
    never reach standard output among the results. The status is the run's:
    the interpreter's last flush of a buffered standard error failed and
    made it 120 (bash hands a script's own file on as a closed descriptor 2,
    so the launcher's script met that too)."""
    root, db = project
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    if route == "unbuffered":
        env["PYTHONUNBUFFERED"] = "1"
    program = None
    if route == "launcher":
        if flags:
            pytest.skip("the launcher's interpreter runs with its own options")
        program = ["bash", os.path.join(ROOT, "scripts", "run-main.sh")]
    status, out, err = run(flags, ["--db", db, root] + POSITIONS, shell, program=program, env=env)
    assert status == 0 and err == ""
    lines = out.splitlines()
    assert lines[0].startswith("project ") and lines[1].startswith("analysed ")
    assert all(line.startswith(("complete ", "  ")) for line in lines[2:]), out
    assert {"size", "describe"} <= set(completions(out)["main.py:5:3"][2])


def test_double_dash_ends_the_options(project, flags, tmp_path):
    root, db = project
    odd = tmp_path / "--fresh"
    os.rename(root, str(odd))
    status, out, err = run(flags, ["--db", db, "--no-imports", "--", odd] + POSITIONS, "")
    assert status == 0 and out.splitlines()[0].startswith("project %s:" % odd)
    assert {"size", "describe"} <= set(completions(out)["main.py:5:3"][2])
    status, out, err = run(flags, ["--db", db, "--", "--no-imports"], "")
    assert status == 2 and messages(err) == ["analysisdriver: not a directory: --no-imports"]


def test_a_directory_named_as_an_option(project, flags, tmp_path):
    """Its name alone is an unknown option, as any word that starts with
    "-" and is no option; ./NAME or `--` names the directory."""
    root, db = project
    os.rename(root, str(tmp_path / "-x"))
    status, out, err = run(flags, ["--db", db, "--no-imports", "-x"] + POSITIONS, cwd=tmp_path)
    assert (status, out) == (2, "") and messages(err) == ["analysisdriver: unknown option -x"]
    for name in (["./-x"], ["--", "-x"]):
        status, out, err = run(flags, ["--db", db, "--no-imports"] + name + POSITIONS,
                               cwd=tmp_path)
        assert status == 0 and out.splitlines()[0].startswith("project %s:" % (tmp_path / "-x"))


PYENV = "/root/.pyenv/versions"


@pytest.mark.parametrize("version", ["3.10", "3.12"])
def test_another_python_than_the_engines(tmp_path, version):
    pythons = sorted(os.path.join(PYENV, v, "bin", "python3")
                     for v in (os.listdir(PYENV) if os.path.isdir(PYENV) else ())
                     if v.startswith(version + "."))
    if not pythons:
        pytest.skip("no Python %s here" % version)
    proc = subprocess.run([pythons[-1], "-m", "analysisdriver", "--db", str(tmp_path / "a.db")],
                          env=dict(os.environ, PYTHONPATH=STAGE_LIB), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)
    assert proc.returncode == 2 and proc.stdout == "" and proc.stderr.splitlines() == [
        "analysisdriver: the analysis engine is built for Python 3.11 (/usr/bin/python3), not "
        "this Python %s (%s)" % (version, pythons[-1])]
    assert os.listdir(str(tmp_path)) == []
    # Importing the package or a module of it is no run: the importer goes on.
    proc = subprocess.run([pythons[-1], "-c", "import analysisdriver\n"
                           "from analysisdriver import report, searchpath\nprint('went on')"],
                          env=dict(os.environ, PYTHONPATH=STAGE_LIB), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "went on\n", "")


def _Limited(soft, hard):
    import resource

    def Limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return Limit


@pytest.mark.parametrize("route", ["python", "launcher"])
@pytest.mark.parametrize("hard", [10, None], ids=["ulimit -n 10", "soft limit 10"])
def test_few_open_files(project, flags, route, hard):
    """A limit of open files too low for a run: raised, where the hard limit
    allows, and the run answers; else one line that names the limit, and
    status 1."""
    import resource
    root, db = project
    if route == "launcher":
        if flags:
            pytest.skip("the launcher's interpreter runs with its own options")
        command = ["bash", os.path.join(ROOT, "scripts", "run-main.sh")]
    else:
        command = [PYTHON, *flags, "-c", DRIVER]
    limit = hard if hard is not None else resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    proc = subprocess.run(command + ["--db", str(db), "--no-imports", root] + POSITIONS,
                          env=dict(os.environ, PYTHONPATH=python_path()), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=300,
                          preexec_fn=_Limited(10, limit))
    check_no_program_error(proc.stderr)
    if hard is None:
        assert proc.returncode == 0, proc.stderr
        assert {"size", "describe"} <= set(completions(proc.stdout)["main.py:5:3"][2])
        return
    assert (proc.returncode, proc.stdout) == (1, ""), proc.stderr
    assert proc.stderr.splitlines() == [
        "analysisdriver: the analysis needs 64 open files and this process may have 10 "
        "(ulimit -n); raise the limit"]
    assert not os.path.exists(db)
