"""The staged installation home and its bootstrap script, run by tarvlaunch."""
import os
import shutil
import importlib.util
import subprocess
import sysconfig

from tarvtest import BUILD

HOME = os.path.join(BUILD, "stage", "home")
LAUNCHER = os.path.join(HOME, "tarvlaunch")
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "sample.py")
PYHOME_REL = "bin/__os__/macos/runtime-python3.11/lib/Python.framework/Versions/Current"

FAKE_LOGICALSTMT = '''
class _Stmt:
    def __init__(self, ltype, first_line, toks):
        self.fType, self.fFirstLine, self.fToks = ltype, first_line, toks

def LogicalsForText(text, first_lineno=0):
    return [_Stmt("expr", i, tuple(line.split()))
            for i, line in enumerate(text.splitlines()) if line.strip()]
'''


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=60)


def test_staged_home_runs_the_main_job():
    for marker in ("LICENSE.txt", "bootstrap/tarv.py"):
        assert os.path.isfile(os.path.join(HOME, marker))
    assert os.path.isfile(os.path.join(HOME, PYHOME_REL, "lib", "python3.11", "os.py"))
    proc = run([LAUNCHER, SAMPLE])
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout.splitlines()
    stmts = [line.split() for line in out[out.index("== " + SAMPLE) + 1:]]
    staged = os.listdir(os.path.join(BUILD, "stage", "lib", "duvadera"))
    if any(name.startswith("logicalstmt.") for name in staged):
        # First line and tokens of each statement; its type name sits between.
        assert ["1", "import", "os"] in [s[:1] + s[-2:] for s in stmts]
        assert ["4", "class", "Greeter", ":"] in [s[:1] + s[-3:] for s in stmts]


def make_install(root):
    """A copy of the staged home beside a lib directory of our own."""
    home = os.path.join(root, "home")
    os.makedirs(os.path.join(home, "bootstrap"))
    for rel in ("tarvlaunch", "LICENSE.txt", "bootstrap/tarv.py"):
        shutil.copy(os.path.join(HOME, rel), os.path.join(home, rel))
    pyhome = os.path.join(home, PYHOME_REL)
    os.makedirs(os.path.dirname(pyhome))
    os.symlink(os.readlink(os.path.join(HOME, PYHOME_REL)), pyhome)
    pkg = os.path.join(root, "lib", "duvadera")
    os.makedirs(pkg)
    open(os.path.join(pkg, "__init__.py"), "w").close()
    return os.path.join(home, "tarvlaunch"), pkg


def test_statements_and_load_failures(tmp_path):
    exe, pkg = make_install(str(tmp_path))
    with open(os.path.join(pkg, "logicalstmt.py"), "w") as f:
        f.write(FAKE_LOGICALSTMT)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    # Any extension loads under another package as long as its leaf name stays.
    shutil.copy(importlib.util.find_spec("_queue").origin, os.path.join(pkg, "_queue" + suffix))
    broken = os.path.join(pkg, "broken" + suffix)
    with open(broken, "wb") as f:
        f.write(b"not a shared object")
    src = tmp_path / "two.py"
    src.write_text("x = 1\n\nprint( x )\n")

    proc = run([exe, "--verbose", str(src), str(tmp_path / "missing.py")])
    assert proc.returncode == 1
    out = proc.stdout.splitlines()
    start = out.index("== " + str(src))
    assert "loaded duvadera._queue" in out[:start]
    assert [line.split() for line in out[start + 1:]] == [
        ["0", "expr", "x", "=", "1"], ["2", "expr", "print(", "x", ")"]]
    assert "cannot load duvadera.broken: ImportError" in proc.stderr
    assert "cannot read " + str(tmp_path / "missing.py") in proc.stderr


def test_without_the_statement_module(tmp_path):
    exe, _ = make_install(str(tmp_path))
    proc = run([exe, SAMPLE])
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        "== " + SAMPLE, "duvadera.logicalstmt is not available; 15 lines"]
