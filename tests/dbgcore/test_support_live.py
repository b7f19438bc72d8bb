"""The support library inside every installed interpreter (2.7 to 3.12),
through a test-only module built like the debuggers."""
import glob
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"))
TESTMODS = os.path.join(BUILD, "testmods")
DUMP = os.path.join(BUILD, "tests", "xpy_layout_dump")


def interpreters():
    found = []
    for exe in sorted(glob.glob("/root/.pyenv/versions/*/bin/python")):
        version = exe.split(os.sep)[-3]
        major, minor = (int(x) for x in version.split(".")[:2])
        found.append(pytest.param(exe, (major, minor), id=version))
    return found


@pytest.fixture(scope="module", autouse=True)
def list_interpreters(request):
    yield
    capture = request.config.pluginmanager.getplugin("capturemanager")
    with capture.global_and_fixture_disabled():
        used = ", ".join(p.values[0] for p in interpreters())
        sys.stdout.write("\nsupport library ran in: %s\n" % used)


def run(python, tmp_path):
    env = dict(os.environ, PYTHONPATH=TESTMODS)
    # The sanitizer run loads its runtime into the interpreters it starts.
    if os.environ.get("TARV_SANITIZER_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["TARV_SANITIZER_PRELOAD"]
    proc = subprocess.run([python, os.path.join(HERE, "support_scenario.py")], cwd=str(tmp_path), env=env,
                          capture_output=True, text=True, timeout=120)
    sys.stderr.write("[interpreter: %s]\n" % python)
    return proc


@pytest.mark.skipif(not os.path.exists(os.path.join(TESTMODS, "xpyprobe.so")), reason="xpyprobe not built")
@pytest.mark.parametrize("python,version", interpreters())
def test_support_library_in_interpreter(python, version, tmp_path):
    proc = run(python, tmp_path)
    if version >= (3, 13):
        # Layouts unknown: refused at import, never run with offsets of -1.
        assert proc.returncode != 0
        assert "ImportError: Python %d.%d is not supported" % version in proc.stderr
        return
    assert proc.returncode == 0, proc.stderr
    line = [l for l in proc.stdout.splitlines() if l.startswith("RESULT ")][-1]
    r = json.loads(line[7:])

    record = r["record"]
    assert (record["major"], record["minor"]) == version
    assert record["pydebug"] == 0
    assert record["direct"] == (1 if version <= (3, 11) else 0)
    computed = dict(l.split() for l in subprocess.run([DUMP, str(version[0]), str(version[1])], check=True,
                                                      capture_output=True, text=True).stdout.splitlines())
    for key, value in record.items():
        if "." in key:
            assert int(computed[key]) == value, key
    assert r["thread_id_ok"]

    assert r["frames"][:8] == ["outer", 0, True, True, True, True, True, True]
    assert r["frames"][8] == (-1 if version >= (3, 11) else 0)  # block depth
    assert r["top"] == [True, 1]
    assert r["framelike"] == [True, "AttributeError"]
    assert r["trace"] == [True, True]
    assert r["strings"] == [1, 0, 0]
    assert r["firstlineno"] == "AttributeError" and r["firstlineno_ok"]
    assert r["imported"] == "KeyError" and r["imported_sys"]
    assert r["borrow"] == [True, False]
    assert r["tracing"][1] == r["tracing"][0] + 2
    assert r["tracing"][2] == (1 if version >= (3, 10) else r["tracing"][2])
    assert r["suspended"] == 1
    assert r["equal"] == 1 and r["equal_error"] == "ValueError"

    # A thread's trace function can be set from another thread from 3.10 on.
    assert r["trace_other"] == ([0, 0] if version >= (3, 10) else [-1, 0])
    assert r["mask"] == 84
    assert r["outputs"] == [[0, 1, 0, 0, 0, 0], [0] * 6, [1] * 6]
    assert r["repr_kept"] == [True, True]
    assert r["repr1_len"] == 4000
    assert r["logexc_kept"] is True
    assert r["frame_str_none"] == "<NULL>"
    assert r["frame_str"] == "line 12 of f (/tmp/a.py: 10)"
    assert r["check_pystr"] == ["(non-PyString PyObject*)", "plain"]
    assert r["non_ascii_logged"] == "(non-ascii string)"
    if version >= (3, 0):
        assert r["non_ascii_unlogged"] == u"caf\u00e9"
    log = r["log"]
    assert "core line\n" in log and "filenames line" not in log
    assert "repr: LOUD\n" in log and "from inside repr" not in log
    failed_repr = log.index("exception getting repr in DPRINTF_REPR\n")
    assert log.index("EXCEPTION IN DEBUG TRACER:\n", failed_repr) > failed_repr
    assert "RuntimeError: repr failed" in log
    assert "KeyError: " in log and "logged on purpose" in log
    assert "IndexError" not in log  # standard error was None: only the header
    assert "after None stderr\n" in log and "raw write\n" in log and "not written" not in log

    cwd = str(tmp_path)
    assert r["absname"] == [True, "/x/../y", "/z"]
    assert r["samefile"] == [1, 1, 0, 0]
    # Both names of one file share the name it was first registered under.
    assert r["canonical"] == [cwd + "/alias.py", cwd + "/alias.py", cwd + "/alias.py", None, "<string>"]
