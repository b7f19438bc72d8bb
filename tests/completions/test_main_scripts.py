"""The README's commands as a user runs them: its example, run as the text
shows it and checked against the text; the launcher's route through
scripts/run-main.sh against python3 -m analysisdriver, with imports
followed into installed packages; and scripts/setup.sh, which does again
only what is not in place."""
import os
import re
import subprocess

import pytest

from tarvtest import BUILD, PYTHON, ROOT, assert_exit, check_no_program_error, python_path

RUN_MAIN = os.path.join(ROOT, "scripts", "run-main.sh")


def _Run(command, env=None, timeout=600, cwd=None):
    proc = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, **(env or {})), timeout=timeout, cwd=cwd)
    check_no_program_error(proc.stderr)
    return proc


def _ReadmeBlocks():
    """The README's indented blocks, each with the paragraph before it."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    blocks = []
    for m in re.finditer(r"((?:^(?!    ).*\n)+)\n((?:^    .*\n|^\n)+)", text, re.M):
        body = "\n".join(line[4:] for line in m.group(2).rstrip("\n").split("\n")) + "\n"
        blocks.append((m.group(1), body))
    return blocks


def _Block(blocks, before):
    found = [body for lead, body in blocks if lead.rstrip().endswith(before)]
    assert len(found) == 1, (before, found)
    return found[0]


# Fields of the example's output that differ from run to run and machine to
# machine (times, counts of the engine's scans and slices, the database's
# key): any number there; everything else, the names and their counts and
# the search directories included, as the README has it.
_kVarying = [(r"in [\d.]+ s", r"in [\d.]+ s"), (r"\d+ primary scans", r"\d+ primary scans"),
             (r"\d+ secondary scans", r"\d+ secondary scans"),
             (r"\d+ idle slices", r"\d+ idle slices"),
             (r"longest slice \d+ ms", r"longest slice \d+ ms"),
             (r", [\d.]+ ms\)", r", [\d.]+ ms\)"), (r"-[0-9a-f]{16}\.db", r"-[0-9a-f]{16}\.db"),
             (r"\d+/\d+ scans done \(\d+%\)", r"\d+/\d+ scans done \(\d+%\)"),
             (r"done, \d+ scans", r"done, \d+ scans"),
             (r"project files \d+/2, [\d.]+ s", r"project files \d+/2, [\d.]+ s")]


def _Pattern(line, home):
    """A regular expression of a line of the README's output, at `home`."""
    pattern, at = "", 0
    spans = sorted((m.start(), m.end(), repl) for shown, repl in _kVarying
                   for m in re.finditer(shown, line))
    for start, end, repl in spans:
        if start >= at:
            pattern += re.escape(line[at:start]) + repl
            at = end
    pattern += re.escape(line[at:])
    return pattern.replace(re.escape("/home/me"), re.escape(home))


def test_the_readmes_example_as_it_reads(tmp_path):
    """The files the README shows, the command it runs (the driver part of
    scripts/main.sh: the set-up is the build's), its home's default
    database: standard output line by line as the README shows it, and on
    standard error the warnings it shows and no others."""
    blocks = _ReadmeBlocks()
    home = str(tmp_path / "me")
    proj = os.path.join(home, "proj")
    os.makedirs(proj)
    for name in ("shapes.py", "app.py"):
        with open(os.path.join(proj, name), "w") as f:
            f.write(_Block(blocks, "`proj/%s` holding" % name))
    shown = _Block(blocks, "this standard output:").splitlines()
    command, expected = shown[0], shown[1:]
    assert command.startswith("$ bash scripts/main.sh "), command
    proc = _Run(["bash", RUN_MAIN] + command.split()[3:], env={"HOME": home}, cwd=home)
    out = assert_exit(proc).splitlines()
    assert len(out) == len(expected), (out, expected)
    for got, line in zip(out, expected):
        assert re.fullmatch(_Pattern(line, home), got), (got, line)
    err = _Block(blocks, "and the progress lines:").splitlines()
    warnings = [line for line in proc.stderr.splitlines() if line.startswith("warning:")]
    shown_warnings = [line for line in err if line.startswith("warning:")]
    assert len(warnings) == len(shown_warnings), (warnings, shown_warnings)
    for got, line in zip(warnings, shown_warnings):
        assert re.fullmatch(_Pattern(line, home), got), (got, line)
    progress = [line for line in proc.stderr.splitlines() if line.startswith("analysing:")]
    assert re.fullmatch(_Pattern(err[-1], home), progress[-1]), (progress, err)
    assert all(re.fullmatch(_Pattern(err[1], home), line) for line in progress[:-1]), progress


# A project that imports installed packages (Debian's python3-yaml and
# python3-requests), a module of its own and one python3 has at start (the
# library's, though the project has a package of its name); the cursors
# stand inside the names, so that the file parses.
ROUTES_PROJECT = {
    "app.py": "import yaml\nyaml.safe_load\nimport requests\nrequests.get\nimport helper\n"
              "helper.assist\nimport encodings\nencodings.search_function\n",
    "helper.py": "def assist():\n    pass\n",
    "encodings/__init__.py": "search_mine = 1\n",
}
ROUTES_POSITIONS = ["app.py:2:11", "app.py:4:11", "app.py:6:7", "app.py:8:17"]


def _Comparable(out):
    """The output less what differs between two runs: times, scan counts,
    the database's name."""
    lines = out.splitlines()
    assert lines[0].startswith("project ") and lines[1].startswith("analysed "), out
    return ([re.sub(r", database .*", "", lines[0])]
            + [re.sub(r", [\d.]+ ms\)", ")", line) for line in lines[2:]])


@pytest.mark.parametrize("build", ["relative", "absolute"])
def test_the_launchers_route_answers_as_python3s(tmp_path, build):
    """scripts/run-main.sh (the embedded interpreter, its fixed options)
    and python3 -m analysisdriver over one project, imports followed: the
    same search directories and answers, installed packages' included, and
    no warning on either; TARV_BUILD given absolute is taken as it is."""
    proj = tmp_path / "proj"
    proj.mkdir()
    for rel, text in ROUTES_PROJECT.items():
        (proj / rel).parent.mkdir(exist_ok=True)
        (proj / rel).write_text(text)
    env = {} if build == "relative" else {"TARV_BUILD": os.path.abspath(BUILD)}
    if build == "absolute":
        assert os.path.isabs(env["TARV_BUILD"])
    # From a directory that holds no build: the launcher is found all the same.
    launcher = _Run(["bash", RUN_MAIN, "--db", str(tmp_path / "l.db"), str(proj)]
                    + ROUTES_POSITIONS, env=env, cwd=str(tmp_path))
    python = _Run([PYTHON, "-m", "analysisdriver", "--db", str(tmp_path / "p.db"), str(proj)]
                  + ROUTES_POSITIONS, env={"PYTHONPATH": python_path()}, cwd=str(tmp_path))
    for proc in (launcher, python):
        assert_exit(proc)
        assert [line for line in proc.stderr.splitlines() if "warning" in line] == [], (
            proc.stderr)
    assert _Comparable(launcher.stdout) == _Comparable(python.stdout)
    got = _Comparable(launcher.stdout)
    assert "complete app.py:2:11 attribute yaml (2 names)" in got, got
    assert "  safe_load function" in got and "  get function" in got, got
    assert "  assist function" in got and "  search_function function" in got, got
    assert not any("search_mine" in line for line in got), got


@pytest.mark.parametrize("args, message", [
    (["-x"], "unknown option -x"),
    (["{proj}", "-x"], "unknown option -x"),
    (["{proj}", "app.py:\u0662:\u0663"], "not a FILE:LINE:COL position: app.py:\u0662:\u0663"),
])
def test_the_launchers_route_refuses_bad_usage(tmp_path, args, message):
    """An option-like word was taken for the directory, and digits of
    other scripts for a line: one line and the status of bad usage."""
    proj = tmp_path / "proj"
    proj.mkdir()
    (proj / "app.py").write_text("a = 1\nb = 2\n")
    args = [a.format(proj=proj) for a in args]
    proc = _Run(["bash", RUN_MAIN, "--db", str(tmp_path / "l.db")] + args, cwd=str(tmp_path))
    assert (proc.returncode, proc.stdout) == (2, "")
    assert proc.stderr.splitlines() == ["analysisdriver: " + message]


def test_the_launchers_verbose_lines_come_before_the_results(tmp_path):
    """The launcher prints its trace lines on standard output, as its own
    contract has it, before the driver starts; its "--verbose", passed on to
    the bootstrap script, is none of the driver's options, which refused it."""
    proj = tmp_path / "proj"
    proj.mkdir()
    (proj / "app.py").write_text("value = 1\nval\n")
    args = ["--db", str(tmp_path / "l.db"), "--no-imports", str(proj), "app.py:2:3"]
    plain = _Run(["bash", RUN_MAIN] + args, cwd=str(tmp_path))
    home = os.path.join(os.path.abspath(BUILD), "stage", "home")
    for where in (0, 2, len(args)):
        verbose = _Run(["bash", RUN_MAIN] + args[:where] + ["--verbose"] + args[where:],
                       cwd=str(tmp_path))
        lines = assert_exit(verbose).splitlines()
        trace = lines[:lines.index(next(line for line in lines if line.startswith("project ")))]
        assert trace[:2] == ["dirname_of_executable = " + home, "TARVHOME IS " + home], trace
        assert _Comparable("\n".join(lines[len(trace):])) == _Comparable(assert_exit(plain))


SETUP_TOOLS = {
    # Each records its command line; dpkg-query says every package is in.
    "dpkg-query": 'echo "dpkg-query $*" >>"$LOG"; printf "install ok installed"\n',
    "cmake": 'echo "cmake $*" >>"$LOG"\n'
             'if [ "$1" = -S ]; then touch "$TARV_BUILD/build.ninja"; fi\n',
    "apt-get": 'echo "apt-get $*" >>"$LOG"; exit 1\n',
}


def test_setup_does_again_only_what_is_not_in_place(tmp_path):
    """With every package in and the tree configured, the set-up asks no
    package of dpkg and does not configure again: it only has the build
    check what is out of date. Other package lists, an install or removal
    (dpkg's status file newer than the set-up's note), or other
    TARV_CMAKE_ARGS have it look again."""
    tools = tmp_path / "tools"
    tools.mkdir()
    for name, body in SETUP_TOOLS.items():
        (tools / name).write_text("#!/bin/sh\n" + body)
        (tools / name).chmod(0o755)
    build, log = tmp_path / "build", tmp_path / "calls"
    env = {"PATH": "%s:%s" % (tools, os.environ["PATH"]), "LOG": str(log),
           "TARV_BUILD": str(build)}

    def Calls(extra=None):
        if log.exists():
            log.unlink()
        proc = _Run(["bash", os.path.join(ROOT, "scripts", "setup.sh")],
                    env=dict(env, **(extra or {})))
        assert_exit(proc)
        lines = log.read_text().splitlines() if log.exists() else []
        return (sum(line.startswith("dpkg-query") for line in lines),
                [line for line in lines if line.startswith("cmake")])

    built = "cmake --build %s -j %d" % (build, len(os.sched_getaffinity(0)))
    packages, cmake = Calls()
    assert packages > 5 and cmake == ["cmake -S . -B %s -G Ninja" % build, built], cmake
    assert Calls() == (0, [built])
    # Another configuration is configured.
    dpkg, cmake = Calls({"TARV_CMAKE_ARGS": "-DX=1"})
    assert dpkg == 0 and cmake[0] == "cmake -S . -B %s -G Ninja -DX=1" % build, cmake
    # A package installed or removed since: dpkg is asked again.
    stamp = build / ".setup-packages"
    past = os.stat("/var/lib/dpkg/status").st_mtime - 10
    os.utime(stamp, (past, past))
    assert Calls({"TARV_CMAKE_ARGS": "-DX=1"}) == (packages, [built])
