"""End to end over copies of the standard library's json and email packages
and a probe file: the driver's completions hold every name the files bind
where they are asked (module and class-body bindings, self.X assignments,
bases), private names only inside their class, the built-in classes' words,
and exactly a def's keyword-usable parameters."""
import ast
import os
import re
import shutil

import pytest

from tarvtest import assert_exit, run_python

pytestmark = pytest.mark.corpus

LIB = "/usr/lib/python3.11"
PROBE = '''import json
from email.message import Message
from json import JSONDecoder


def target(a, b=1, /, c=2, *args, d, **kw):
    return a


dec = JSONDecoder()
msg = Message()
x = json.dumps
y = dec.decode
z = msg.get
w = target(1, c=3)
v = str
'''


def position(lines, rel, line_no, marker):
    col = lines[line_no - 1].index(marker) + len(marker)
    return "%s:%d:%d" % (rel, line_no, col)


def module_names(tree):
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update((a.asname or a.name).split(".")[0] for a in node.names if a.name != "*")
    return names


def class_names(tree, cls):
    node = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == cls)
    names = set()
    for item in node.body:
        if isinstance(item, (ast.FunctionDef, ast.ClassDef)):
            names.add(item.name)
        elif isinstance(item, ast.Assign):
            names.update(t.id for t in item.targets if isinstance(t, ast.Name))
        if isinstance(item, ast.FunctionDef):
            for sub in ast.walk(item):
                if (isinstance(sub, ast.Attribute) and isinstance(sub.ctx, ast.Store)
                        and isinstance(sub.value, ast.Name) and sub.value.id == "self"):
                    names.add(sub.attr)
    return names


def mangled_private(names):
    return {n for n in names if n.startswith("__") and not n.endswith("__")}


# As the README runs the driver (assertions on) and as the launcher does (-O).
@pytest.fixture(scope="module", params=[(), ("-O",)], ids=["asserts", "optimized"])
def corpus(tmp_path_factory, request):
    if not os.path.isdir(os.path.join(LIB, "json")):
        pytest.skip("no standard library sources")
    root = str(tmp_path_factory.mktemp("corpus"))
    for pkg in ("json", "email"):
        shutil.copytree(os.path.join(LIB, pkg), os.path.join(root, pkg),
                        ignore=shutil.ignore_patterns("__pycache__"))
    with open(os.path.join(root, "probe.py"), "w") as f:
        f.write(PROBE)
    probe = PROBE.splitlines()
    msg_src = open(os.path.join(root, "email", "message.py")).read()
    msg_lines = msg_src.splitlines()
    self_line = next(i for i, l in enumerate(msg_lines, 1) if l.strip() == "self.policy = policy")
    positions = {
        "module": position(probe, "probe.py", 12, "json."),
        "decoder": position(probe, "probe.py", 13, "dec."),
        "message": position(probe, "probe.py", 14, "msg."),
        "self": position(msg_lines, "email/message.py", self_line, "self."),
        "keyword": position(probe, "probe.py", 15, "target(1, "),
        "names": "probe.py:16:4",
    }
    args = list(positions.values())
    proc = run_python("import sys, analysisdriver; sys.exit(analysisdriver.main())", *request.param,
                      args=["--db", os.path.join(root, "analysis.db"), root] + args, timeout=900)
    out = assert_exit(proc)
    got, current = {}, None
    for line in out.splitlines():
        m = re.match(r"^complete (\S+) (\w+) (\S+) \(\d+ names?", line)
        if m:
            current = got[m.group(1)] = {}
        elif line.startswith("  "):
            name, words = line.split()
            current[name] = set(words.split(",")) - {"-"}
    trees = {rel: ast.parse(open(os.path.join(root, rel)).read())
             for rel in ("json/__init__.py", "json/decoder.py", "email/message.py")}
    return {k: got[v] for k, v in positions.items()}, trees


def test_module_and_instance_names(corpus):
    got, trees = corpus
    assert module_names(trees["json/__init__.py"]) <= set(got["module"])
    decoder = class_names(trees["json/decoder.py"], "JSONDecoder")
    assert decoder <= set(got["decoder"])
    message = class_names(trees["email/message.py"], "Message")
    assert message - mangled_private(message) <= set(got["message"])
    assert not mangled_private(set(got["message"]))
    # Inside the class its private names show too.
    assert message <= set(got["self"])
    assert got["decoder"]["decode"] >= {"method", "attrib", "class"}


def test_names_words_and_keywords(corpus):
    got, _ = corpus
    names = got["names"]
    assert {"json", "Message", "JSONDecoder", "dec", "msg", "target"} <= set(names)
    assert names["str"] == {"class", "string"}
    assert names["ValueError"] == {"class", "exception"}
    assert names["Exception"] == {"class"}
    # The scope's names beside exactly the keyword-usable parameters.
    assert {n for n in got["keyword"] if n.endswith("=")} == {"c=", "d="}
    assert {"target", "dec"} <= set(got["keyword"])
