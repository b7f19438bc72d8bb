"""Runs each GUI scenario in a fresh headless process: Qt allows one
application per process, and a crash must fail only its own test."""
import os
import subprocess
import textwrap

import pytest

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_STAGE_LIB = os.path.join(_ROOT, os.environ.get("TARV_BUILD", "build"), "stage", "lib")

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
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PYTHONUNBUFFERED="1",
                   XDG_RUNTIME_DIR=self._runtime_dir)
        return subprocess.run(["/usr/bin/python3", "-c", script], env=env,
                              capture_output=True, text=True, timeout=timeout)

    def ok(self, *bodies, **options):
        """Like run, for a scenario that must end cleanly; returns its stdout."""
        proc = self.run(*bodies, **options)
        assert proc.returncode == 0, f"rc={proc.returncode}\n{proc.stdout}\n{proc.stderr}"
        return proc.stdout


@pytest.fixture(scope="session")
def gui(tmp_path_factory):
    if not _built():
        pytest.skip("TGuiCppImpl is not built")
    runtime_dir = tmp_path_factory.mktemp("xdg-runtime")
    os.chmod(runtime_dir, 0o700)
    return GuiRunner(str(runtime_dir))
