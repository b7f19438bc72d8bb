"""tarvlaunch run from temporary installation layouts.

Each test copies the built launcher into a layout under tmp_path.  A valid
home gets the two markers, a Python home linked to the system runtime and a
probe script in place of the bootstrap, which prints what the interpreter was
given as JSON; so whenever stdout holds no probe output, the interpreter was
never started.
"""
import json
import os
import shutil
import subprocess
import sys

import pytest

from tarvtest import BUILD

pytestmark = pytest.mark.native

LAUNCHER = os.path.join(BUILD, "stage", "home", "tarvlaunch")
EXEC_NOARGS = os.path.join(BUILD, "testbin", "exec_noargs")
PYHOME_REL = "bin/__os__/macos/runtime-python3.11/lib/Python.framework/Versions/Current"
RUNTIME = sys.base_prefix
TITLE = "Tarv could not start"


def _support_address():
    """The address the build put at the end of the alert."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("TARV_SUPPORT_ADDRESS:"):
                return line.rstrip("\n").split("=", 1)[1]
    raise AssertionError("TARV_SUPPORT_ADDRESS is not configured")


NO_HOME = (TITLE + " because TARVHOME could not be found.  Please report this error to "
           + _support_address() + ".")

PROBE = """\
import json, sys
if "--exit-7" in sys.argv:
    sys.exit(7)
print(json.dumps({
    "argv": sys.argv,
    "orig_argv": sys.orig_argv,
    "prefix": sys.prefix,
    "path": sys.path,
    "flags": [sys.flags.optimize, sys.flags.no_site,
              sys.flags.ignore_environment, sys.flags.no_user_site],
}))
"""


def _make_marker(path, kind, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "file":
        with open(path, "w") as f:
            f.write(content)
    elif kind == "dir":
        os.mkdir(path)
    elif kind == "link":
        target = path + ".real"
        with open(target, "w") as f:
            f.write(content)
        os.symlink(target, path)
    elif kind == "dangling":
        os.symlink(path + ".gone", path)
    else:
        assert kind == "none"


def populate_home(home, license="file", script="file"):
    """Makes `home` a valid installation home, or a broken one of the given kind."""
    _make_marker(os.path.join(home, "LICENSE.txt"), license, "licence\n")
    _make_marker(os.path.join(home, "bootstrap", "tarv.py"), script, PROBE)
    pyhome = os.path.join(home, PYHOME_REL)
    os.makedirs(os.path.dirname(pyhome), exist_ok=True)
    os.symlink(RUNTIME, pyhome)


def install_launcher(exe_dir):
    assert os.path.isfile(LAUNCHER), "build the tarvlaunch target first"
    os.makedirs(exe_dir, exist_ok=True)
    exe = os.path.join(exe_dir, "tarvlaunch")
    shutil.copy(LAUNCHER, exe)
    return exe


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, timeout=60, **kwargs)


def probe_output(proc):
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    return json.loads(proc.stdout.splitlines()[-1])


def assert_no_home(proc, alert=NO_HOME):
    """One alert on stderr, status -1, and the interpreter never started."""
    err = proc.stderr.decode(errors="replace")
    assert proc.returncode == 255, err
    assert (TITLE + "\n" + alert + "\n") in err
    assert err.count(TITLE + " because") == 1
    assert proc.stdout == b""


@pytest.mark.parametrize("exe_dir, homes, expected", [
    ("inst", ["inst"], "inst"),
    ("inst/build-files", ["inst"], "inst"),
    ("Ex.app/Contents/MacOS", ["Ex.app/Contents/Resources"], "Ex.app/Contents/Resources"),
    # The executable's own directory wins, whatever it is named.
    ("Ex.app/Contents/MacOS", ["Ex.app/Contents/MacOS", "Ex.app/Contents/Resources"],
     "Ex.app/Contents/MacOS"),
    ("inst/build-files", ["inst/build-files", "inst"], "inst/build-files"),
])
def test_home_search(tmp_path, exe_dir, homes, expected):
    for home in homes:
        populate_home(str(tmp_path / home))
    exe = install_launcher(str(tmp_path / exe_dir))
    out = probe_output(run([exe]))
    home = str(tmp_path / expected)
    script = os.path.join(home, "bootstrap", "tarv.py")
    assert out["argv"] == [script, "--use-tarvhome", home]
    assert out["prefix"] == os.path.join(home, PYHOME_REL)


@pytest.mark.parametrize("exe_dir, home, license, script", [
    ("inst", None, None, None),
    ("inst", "inst", "dir", "file"),
    ("inst", "inst", "file", "dir"),
    ("inst", "inst", "none", "file"),
    ("inst", "inst", "file", "none"),
    ("inst", "inst", "dangling", "file"),
    # Directory names are compared exactly, case included.
    ("Ex.app/Contents/macos", "Ex.app/Contents/Resources", "file", "file"),
    ("inst/Build-files", "inst", "file", "file"),
    # Each rule looks in one place only.
    ("Ex.app/Contents/MacOS", "Ex.app/Contents", "file", "file"),
    ("inst/build-files", "inst/Resources", "file", "file"),
    ("inst/build-files/bin", "inst", "file", "file"),
])
def test_broken_installation(tmp_path, exe_dir, home, license, script):
    if home:
        populate_home(str(tmp_path / home), license, script)
    exe = install_launcher(str(tmp_path / exe_dir))
    assert_no_home(run([exe, "x.py"]))


def test_markers_may_be_links_to_regular_files(tmp_path):
    populate_home(str(tmp_path / "inst"), license="link", script="link")
    exe = install_launcher(str(tmp_path / "inst"))
    assert probe_output(run([exe]))["argv"][2] == str(tmp_path / "inst")


def test_symlinked_executable_is_resolved(tmp_path):
    # A link placed in a valid home does not make that home the launcher's.
    populate_home(str(tmp_path / "decoy"))
    exe = install_launcher(str(tmp_path / "nowhere"))
    os.symlink(exe, str(tmp_path / "decoy" / "tarvlaunch"))
    assert_no_home(run([str(tmp_path / "decoy" / "tarvlaunch")]))

    # A link elsewhere, reached through a linked directory, finds the real home.
    populate_home(str(tmp_path / "real" / "inst"))
    install_launcher(str(tmp_path / "real" / "inst"))
    os.symlink(str(tmp_path / "real"), str(tmp_path / "alias"))
    os.makedirs(str(tmp_path / "bin"))
    link = str(tmp_path / "bin" / "tl")
    os.symlink(str(tmp_path / "alias" / "inst" / "tarvlaunch"), link)
    out = probe_output(run([link]))
    assert out["argv"][2] == str(tmp_path / "real" / "inst")
    assert out["orig_argv"][0] == link


@pytest.fixture
def home_exe(tmp_path):
    home = str(tmp_path / "inst")
    populate_home(home)
    return home, install_launcher(home)


def test_interpreter_invocation(home_exe):
    home, exe = home_exe
    user = ["-c", "print(1)", "--verbose", "-O", "é", "a b", ""]
    env = dict(os.environ, PYTHONPATH="/sentinel/pythonpath", PYTHONOPTIMIZE="2")
    proc = run(["./tarvlaunch"] + user, cwd=home, env=env)
    out = probe_output(proc)
    script = os.path.join(home, "bootstrap", "tarv.py")
    assert out["orig_argv"] == ["./tarvlaunch", "-OSEs", script, "--use-tarvhome", home] + user
    assert out["argv"] == [script, "--use-tarvhome", home] + user
    # -O, -S, -E, -s: optimised, no site, environment ignored, no user site.
    assert out["flags"] == [1, 1, 1, 1]
    assert "/sentinel/pythonpath" not in out["path"]
    assert not any("site-packages" in p or "dist-packages" in p for p in out["path"])


def test_exit_status_passes_through(home_exe):
    _, exe = home_exe
    assert run([exe, "--exit-7"]).returncode == 7


def test_empty_argument_vector(home_exe):
    home, exe = home_exe
    assert os.path.isfile(EXEC_NOARGS), "build the exec_noargs target first"
    out = probe_output(run([EXEC_NOARGS, exe]))
    script = os.path.join(home, "bootstrap", "tarv.py")
    # Linux 5.18 and later hand an empty vector over as one empty argument;
    # older kernels leave it empty and the launcher stands in its own name.
    assert out["orig_argv"][0] in ("", "tarvlaunch")
    assert out["orig_argv"][1:] == ["-OSEs", script, "--use-tarvhome", home]


@pytest.mark.parametrize("exe_rel, home_rel, search", [
    ("inst", "inst", []),
    ("inst/build-files", "inst",
     ["pathname = {exe}", "after = /build-files", "maybe_dirname = {home}"]),
    ("Ex.app/Contents/MacOS", "Ex.app/Contents/Resources",
     ["pathname = {exe}", "after = /MacOS", "pathname = {exe}", "after = /MacOS",
      "maybe_dirname = {home}"]),
])
def test_verbose_trace(tmp_path, exe_rel, home_rel, search):
    exe_dir, home = str(tmp_path / exe_rel), str(tmp_path / home_rel)
    populate_home(home)
    exe = install_launcher(exe_dir)
    proc = run([exe, "x", "--verbose"])
    lines = proc.stdout.decode().splitlines()
    expected = (["dirname_of_executable = " + exe_dir]
                + [s.format(exe=exe_dir, home=home) for s in search]
                + ["TARVHOME IS " + home, "tarv_home = " + home,
                   "script_name = " + os.path.join(home, "bootstrap", "tarv.py"),
                   "python home = " + os.path.join(home, PYHOME_REL)])
    assert lines[:-1] == expected
    assert json.loads(lines[-1])["argv"][3:] == ["x", "--verbose"]

    # Without the option the same start is silent apart from the script.
    quiet = run([exe, "x"]).stdout.decode().splitlines()
    assert len(quiet) == 1 and json.loads(quiet[0])["argv"][3:] == ["x"]


@pytest.mark.parametrize("argv0, args, traced", [
    ("--verbose", [], True),
    (None, ["a", "--verbose", "b"], True),
    (None, ["--Verbose"], False),
    (None, ["--verbose=1"], False),
    (None, ["-v"], False),
])
def test_verbose_option_matching(home_exe, argv0, args, traced):
    _, exe = home_exe
    proc = run([argv0 or exe] + args, executable=exe)
    lines = proc.stdout.decode().splitlines()
    assert lines[0].startswith("dirname_of_executable = ") == traced
    out = json.loads(lines[-1])
    assert out["orig_argv"][0] == (argv0 or exe) and out["argv"][3:] == args


def test_verbose_trace_of_a_failed_start(tmp_path):
    exe_dir = str(tmp_path / "Ex.app" / "Contents" / "macos")
    exe = install_launcher(exe_dir)
    proc = run([exe, "--verbose"])
    alert = proc.stderr.decode().splitlines()
    assert proc.returncode == 255
    assert alert[:2] == [TITLE, NO_HOME]
    assert proc.stdout.decode().splitlines() == [
        "dirname_of_executable = " + exe_dir,
        "pathname = " + exe_dir, "after = /macos",
        "pathname = " + exe_dir, "after = /macos",
        "Displaying MessageBox: " + alert[1],
    ]


@pytest.mark.parametrize("name", [
    pytest.param("with space", id="space"),
    pytest.param("non-ASCII é ü 日本", id="non-ascii"),
    pytest.param(b"invalid-utf8-\xff", id="invalid-utf8"),
    # Traced and shown texts are arguments, never formats.
    pytest.param("fmt %s%n%x", id="percent"),
    pytest.param("/".join(["long-" + "x" * 200] * 15), id="long"),
])
@pytest.mark.parametrize("locale", ["C.UTF-8", "C"])
def test_unusual_home_paths(tmp_path, name, locale):
    if isinstance(name, str):
        name = name.encode()
    home = os.path.join(os.fsencode(tmp_path), name)
    populate_home(os.fsdecode(home))
    exe = install_launcher(os.fsdecode(home))
    proc = run([exe, "é", "--verbose"], env=dict(os.environ, LC_ALL=locale))
    out = probe_output(proc)
    assert os.fsencode(out["argv"][2]) == home
    assert out["argv"][3:] == ["é", "--verbose"]
    assert b"TARVHOME IS " + home + b"\n" in proc.stdout


MISREAD_HOME = (TITLE + " because the installation's path holds a \":\" or is too long for "
                "Python.  Please report this error to " + _support_address() + ".")


def test_home_the_interpreter_would_misread_is_refused(tmp_path):
    # The interpreter split the home at ":" into its prefix and exec_prefix,
    # so that it took its standard library from a directory beside the
    # installation, or failed to start, without the alert.
    home = str(tmp_path / "co:lon")
    populate_home(home)
    assert_no_home(run([install_launcher(home)]), MISREAD_HOME)


def test_home_the_runtime_paths_overrun_is_refused(tmp_path):
    # The launcher's own path fits the limit, the paths the interpreter joins
    # below the home do not: it failed to start, without the alert. Built
    # and run one directory at a time.
    script = """
    set -e
    comp=$(printf 'd%.0s' $(seq 200))
    while [ $(( ${#PWD} + 201 )) -lt 3990 ]; do mkdir "$comp"; cd "$comp"; done
    last=$(printf 'e%.0s' $(seq $(( 3990 - ${#PWD} ))))
    mkdir "$last"; cd "$last"
    cp "$1" ./tarvlaunch
    echo licence > LICENSE.txt
    mkdir bootstrap && echo 'print("started")' > bootstrap/tarv.py
    mkdir -p bin/__os__/macos/runtime-python3.11/lib/Python.framework/Versions
    ln -s "$2" bin/__os__/macos/runtime-python3.11/lib/Python.framework/Versions/Current
    ./tarvlaunch
    """
    proc = run(["bash", "-c", script, "bash", LAUNCHER, RUNTIME], cwd=str(tmp_path))
    assert_no_home(proc, MISREAD_HOME)


def test_home_beyond_the_path_limit_is_refused(tmp_path):
    # Too long for one path: built and run one directory at a time.
    script = """
    set -e
    comp=$(printf 'd%.0s' $(seq 200))
    for i in $(seq 24); do mkdir "$comp"; cd "$comp"; done
    cp "$1" ./tarvlaunch
    echo licence > LICENSE.txt
    mkdir bootstrap && echo 'print("started")' > bootstrap/tarv.py
    ./tarvlaunch
    """
    assert os.path.isfile(LAUNCHER)
    assert_no_home(run(["bash", "-c", script, "bash", LAUNCHER], cwd=str(tmp_path)))
