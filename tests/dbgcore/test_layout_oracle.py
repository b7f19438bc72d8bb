"""Layout oracle: the calculator's offsets against each installed interpreter's
own headers (a small probe is compiled against them)."""
import glob
import os
import re
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(ROOT, os.environ.get("TARV_BUILD", "build"))
DUMP = os.path.join(BUILD, "tests", "xpy_layout_dump")
PROBE = os.path.join(HERE, "layout_probe.c")


def supported_include_dirs():
    found = []
    for inc in sorted(glob.glob("/root/.pyenv/versions/*/include/python*")):
        m = re.search(r"python(\d)\.(\d+)", inc)
        major, minor = int(m.group(1)), int(m.group(2))
        if (major, minor) >= (2, 6) and (major, minor) <= (3, 12):
            found.append(pytest.param(inc, major, minor, id="%d.%d" % (major, minor)))
    return found


def parse(text):
    return dict((k, int(v)) for k, v in (line.split() for line in text.splitlines() if line.strip()))


@pytest.mark.skipif(not os.path.exists(DUMP), reason="xpy_layout_dump not built")
@pytest.mark.parametrize("include_dir,major,minor", supported_include_dirs())
def test_calculator_matches_interpreter_headers(include_dir, major, minor, tmp_path):
    probe = str(tmp_path / "probe")
    internal = "1" if (major, minor) == (3, 8) else "0"
    subprocess.run(["cc", "-DPY_PROBE_INTERNAL=" + internal, "-I", include_dir, PROBE, "-o", probe],
                   check=True, capture_output=True)
    expected = parse(subprocess.run([probe], check=True, capture_output=True, text=True).stdout)
    computed = parse(subprocess.run([DUMP, str(major), str(minor), "8", "0"], check=True,
                                    capture_output=True, text=True).stdout)
    assert len(expected) >= 23
    mismatched = {k: (v, computed.get(k)) for k, v in expected.items() if computed.get(k) != v}
    assert not mismatched, "header vs calculator: %r" % mismatched
