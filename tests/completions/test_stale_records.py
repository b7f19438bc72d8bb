"""A run on a reused database after a change answers as a fresh analysis of
the changed project does, words and all: a change of a base class's file
reaches a subclass's records in another file (they were derived from the
base's), and a change or deletion of a caller reaches the records its calls
made for the callee's file and what the callee's scans derived from them."""
import os

import pytest

from test_database import drive, flags  # noqa: F401  (a fixture)
from test_driver import completions

APP = ("from lib import Shape\n"
       "class App(Shape):\n"
       "    def __init__(self, name): self.name = name\n"
       "app = App('x')\n"
       "app.\n")
APP_POSITION = "app.py:5:4"

# The callee's attribute gets its value through a second method, from the
# parameter that the caller's call gives a value.
LIB_M = ("class M:\n"
         "    def set_payload(self, payload, cs=None):\n"
         "        if cs is not None:\n"
         "            self.set_charset(cs)\n"
         "    def set_charset(self, cs):\n"
         "        self._cs = cs\n")
CALLER = ("from lib import M\n"
          "def f(m, cs='utf-8'):\n"
          "    m.set_payload('t', cs)\n"
          "f(M())\n")
USER = "from lib import M\nm = M()\nm.\n"
USER_POSITION = "user.py:3:2"


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if text is None:
            os.remove(path)
        else:
            with open(path, "w") as f:
                f.write(text)


def touch(root, rel):
    path = os.path.join(root, rel)
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 2_000_000_000))


def fresh_and_reused(flags, tmp_path, root, position):  # noqa: F811
    """The answers at `position` of a fresh analysis and of the run on the
    reused database, which then holds what the change left."""
    reused, _ = drive(flags, "--db", str(tmp_path / "analysis.db"), root, position)
    fresh, _ = drive(flags, "--fresh", "--db", str(tmp_path / "fresh.db"), root, position)
    return completions(fresh)[position], completions(reused)[position]


# (files, then the change: {file: new text or None to delete, or "touch"}).
BASE_CHANGES = {
    "touch": ({"lib.py": "class Shape: pass\n"}, "touch"),
    "comment": ({"lib.py": "class Shape: pass\n"}, {"lib.py": "# shapes\nclass Shape: pass\n"}),
    "method added": ({"lib.py": "class Shape: pass\n"},
                     {"lib.py": "class Shape:\n    def area(self): return 0\n"}),
    "two levels up": ({"lib.py": "from base import Root\nclass Shape(Root): pass\n",
                       "base.py": "class Root: pass\n"},
                      {"base.py": "# roots\nclass Root:\n    depth = 1\n"}),
    "package re-export": ({"lib/__init__.py": "from .impl import Shape\n",
                           "lib/impl.py": "class Shape: pass\n"},
                          {"lib/impl.py": "# shapes\nclass Shape: pass\n"}),
}


@pytest.mark.parametrize("change", list(BASE_CHANGES))
def test_a_change_of_the_base_class_file(tmp_path, flags, change):  # noqa: F811
    files, after = BASE_CHANGES[change]
    root = str(tmp_path / "proj")
    write(root, dict(files, **{"app.py": APP}))
    first, _ = drive(flags, "--db", str(tmp_path / "analysis.db"), root, APP_POSITION)
    assert completions(first)[APP_POSITION][2]["name"] == {"attrib", "instance", "string"}
    if after == "touch":
        touch(root, "lib.py")
    else:
        write(root, after)
    fresh, reused = fresh_and_reused(flags, tmp_path, root, APP_POSITION)
    assert reused == fresh
    assert fresh[2]["name"] == {"attrib", "instance", "string"}
    # And on the run after, from what the reused run wrote.
    again, _ = drive(flags, "--db", str(tmp_path / "analysis.db"), root, APP_POSITION)
    assert completions(again)[APP_POSITION] == fresh


CALLER_CHANGES = {
    "caller deleted": (None, set()),
    "call removed": (CALLER.replace("m.set_payload('t', cs)", "pass"), set()),
    "default made 3": (CALLER.replace("'utf-8'", "3"), {"instance", "int"}),
}


@pytest.mark.parametrize("change", list(CALLER_CHANGES))
def test_a_change_of_a_caller(tmp_path, flags, change):  # noqa: F811
    text, words = CALLER_CHANGES[change]
    root = str(tmp_path / "proj")
    write(root, {"lib.py": LIB_M, "c.py": CALLER, "user.py": USER})
    first, _ = drive(flags, "--db", str(tmp_path / "analysis.db"), root, USER_POSITION)
    assert completions(first)[USER_POSITION][2]["_cs"] == {"attrib", "instance", "string"}
    write(root, {"c.py": text})
    fresh, reused = fresh_and_reused(flags, tmp_path, root, USER_POSITION)
    assert reused == fresh
    assert fresh[2]["_cs"] == {"attrib"} | words
    again, _ = drive(flags, "--db", str(tmp_path / "analysis.db"), root, USER_POSITION)
    assert completions(again)[USER_POSITION] == fresh
