"""Runs each GUI scenario in a fresh headless process: Qt allows one
application per process, and a crash must fail only its own test."""
import os
import tempfile
import textwrap
import xml.etree.ElementTree as ET

import pytest

from tarvtest import STAGE_LIB as _STAGE_LIB, assert_exit, run_python

PRELUDE = """\
import sys
from PyQt6 import sip
from PyQt6.QtCore import QCoreApplication, QEvent, QEventLoop, QObject, QTimer
from PyQt6.QtWidgets import QApplication, QWidget
import TGuiCppImpl as G
import guinative_testhook as hook

def passes(n):
    # One turn of the event loop runs one idle pass.
    for _ in range(n):
        QApplication.processEvents()
"""

APP = "app = G.TGuiApplication.CreateInstance(sys.argv)\n"

# TARV_GUI_VALGRIND=1 runs each scenario under memcheck; a scenario fails on
# any error whose stack passes through our own modules (Python, Qt and their
# libraries have findings of their own that are not ours to mend).
_VALGRIND = os.environ.get("TARV_GUI_VALGRIND") == "1"
_OURS = ("TGuiCppImpl", "guinative_testhook")
_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")


def _memcheck(xml_file):
    """The errors of one memcheck run that involve our modules, as text."""
    found = []
    for error in ET.parse(xml_file).getroot().iter("error"):
        stacks = error.findall("stack")
        frames = [f for stack in stacks for f in stack.iter("frame")]
        if not any(any(o in (f.findtext("obj") or "") for o in _OURS) for f in frames):
            continue
        what = error.findtext("what") or error.findtext("xwhat/text") or ""
        lines = [f"{error.findtext('kind')}: {what}"] + [
            f"  {aux.text}" for aux in error.findall("auxwhat")]
        for f in frames:
            where = f.findtext("file")
            where = f"{where}:{f.findtext('line')}" if where else os.path.basename(
                f.findtext("obj") or "?")
            lines.append(f"    {f.findtext('fn') or '?'} ({where})")
        found.append("\n".join(lines))
    return found


def _built():
    return any(n.startswith("TGuiCppImpl.") for n in os.listdir(_STAGE_LIB)) \
        if os.path.isdir(_STAGE_LIB) else False


class GuiRunner:
    def __init__(self, runtime_dir):
        self._runtime_dir = runtime_dir

    def run(self, *bodies, app=True, prelude=True, timeout=60):
        """Runs PRELUDE (+ the application) + the bodies, each dedented on its
        own, under /usr/bin/python3."""
        script = (PRELUDE if prelude else "") + (APP if app else "") + "".join(
            textwrap.dedent(b) for b in bodies)
        env = dict(QT_QPA_PLATFORM="offscreen", PYTHONUNBUFFERED="1",
                   XDG_RUNTIME_DIR=self._runtime_dir)
        if not _VALGRIND:
            return run_python(script, env=env, timeout=timeout)
        env["PYTHONMALLOC"] = "malloc"
        with tempfile.TemporaryDirectory() as out:
            xml_file = os.path.join(out, "memcheck.xml")
            proc = run_python(
                script, env=env, timeout=timeout * 10,
                wrapper=["valgrind", "--tool=memcheck", "--num-callers=40", "--leak-check=full",
                         "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                         f"--suppressions={_SUPPRESSIONS}", "--xml=yes", f"--xml-file={xml_file}",
                         f"--log-file={os.path.join(out, 'memcheck.log')}"])
            errors = _memcheck(xml_file)
        assert not errors, "memcheck:\n" + "\n".join(errors)
        return proc

    def ok(self, *bodies, **options):
        """Like run, for a scenario that must end cleanly; returns its stdout."""
        return assert_exit(self.run(*bodies, **options))


@pytest.fixture(scope="session")
def gui(tmp_path_factory):
    if not _built():
        pytest.skip("TGuiCppImpl is not built")
    runtime_dir = tmp_path_factory.mktemp("xdg-runtime")
    os.chmod(runtime_dir, 0o700)
    return GuiRunner(str(runtime_dir))
