"""The right-answers corpus: real code that the set-up installs, copied into
project directories, and the positions where the code itself says what a
completion must offer.

Two projects:
- `jinja`: Debian's jinja2, markupsafe and click packages side by side, as a
  project that vendors its libraries;
- `stdlib`: standard-library packages copied beside a root `types.py`, a
  project module named like a library module.

Kinds of position, with the cursor where an editor user has it:
- `attribute`: right after the dot of an `EXPR.attr` the code reads; the
  name expected is `attr`;
- `name`: after the first letter of a name read inside a function; the name
  expected is that name.

Candidates are every such position of the project's files; a fixed seed
picks the sample the suite asks for. positions.txt (next to this file)
lists the sampled positions that are answered right, each with the content
hash of its file: the answer at a listed position may never be lost.
"""
import ast
import hashlib
import os
import random
import shutil

from tarvtest import assert_exit, driver_answers, run_python

HERE = os.path.dirname(os.path.abspath(__file__))
POSITIONS = os.path.join(HERE, "positions.txt")
DIST = "/usr/lib/python3/dist-packages"
STDLIB = "/usr/lib/python3.11"
SEED = 1
KINDS = ("attribute", "name")
PER_KIND = {"attribute": 300, "name": 100}
RECALL = []  # the recall lines the suite prints after its results

# project -> [(source directory, package name)]; the root files written as
# they stand.
PROJECTS = {
    "jinja": ([(DIST, "jinja2"), (DIST, "markupsafe"), (DIST, "click")], {}),
    "stdlib": ([(STDLIB, "email"), (STDLIB, "json"), (STDLIB, "http"), (STDLIB, "logging"),
                (STDLIB, "urllib")], {"types.py": "x = 1\n"}),
}


def MakeProject(name, root):
    """Copies project `name` into directory `root` (which must not exist)."""
    packages, files = PROJECTS[name]
    os.makedirs(root)
    for base, package in packages:
        shutil.copytree(os.path.join(base, package), os.path.join(root, package),
                        ignore=shutil.ignore_patterns("__pycache__", "test", "tests", "*.so"))
    for rel, text in files.items():
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)


def FileHash(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def _CharCol(line, byte_col):
    return len(line.encode("utf-8")[:byte_col].decode("utf-8", "replace"))


def Candidates(rel, text):
    """[(kind, rel, line, col, expected)] of one file's text."""
    try:
        tree = ast.parse(text)
    except SyntaxError:
        return []
    lines = text.split("\n")
    out = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and isinstance(node.ctx, ast.Load) \
                and node.value.end_lineno == node.end_lineno:
            ln = node.value.end_lineno
            col = _CharCol(lines[ln - 1], node.value.end_col_offset)
            # Only `EXPR.attr` written on one line with nothing between the
            # dot and the name.
            if lines[ln - 1][col:col + 1 + len(node.attr)] == "." + node.attr:
                out.append(("attribute", rel, ln, col + 1, node.attr))
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            for sub in ast.walk(node):
                if isinstance(sub, ast.Name) and isinstance(sub.ctx, ast.Load) and len(sub.id) > 1:
                    col = _CharCol(lines[sub.lineno - 1], sub.col_offset)
                    out.append(("name", rel, sub.lineno, col + 1, sub.id))
    return sorted(set(out))


def ProjectFiles(root):
    """The project's .py files, relative to `root`, in a stable order."""
    found = []
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(".py"):
                found.append(os.path.relpath(os.path.join(top, f), root))
    return found


def Sample(root):
    """The sampled candidates of the project copied at `root`, and
    {rel: content hash} of its files."""
    found, hashes = [], {}
    for rel in ProjectFiles(root):
        path = os.path.join(root, rel)
        hashes[rel] = FileHash(path)
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            found += Candidates(rel, f.read())
    rng = random.Random(SEED)
    sample = []
    for kind in KINDS:
        pool = [c for c in found if c[0] == kind]
        sample += rng.sample(pool, min(PER_KIND[kind], len(pool)))
    return sorted(sample), hashes


def Key(rel, line, col):
    return "%s:%d:%d" % (rel, line, col)


def Answers(root, positions, flags=()):
    """{position key: names offered} of one driver run over the project at
    `root`, with a fresh database beside it."""
    db = root.rstrip(os.sep) + ".db"
    keys = [Key(rel, ln, col) for _, rel, ln, col, _ in positions]
    # Without the requests' time budget and with one string hashing, so that
    # what a position answers depends neither on the machine's load nor on
    # the process.
    proc = run_python("from duvadera import inferencecore; inferencecore._DbgDisableTimeChecks()\n"
                      "import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=["--fresh", "--db", db, root] + keys, env={"PYTHONHASHSEED": "0"},
                      timeout=1200)
    return driver_answers(assert_exit(proc))


def Offered(got, position):
    _, rel, ln, col, want = position
    return want in got.get(Key(rel, ln, col), ())


def ReadListed(path=POSITIONS):
    """({project: [position]}, {(project, rel): hash}) of the committed list."""
    listed, hashes = {}, {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] == "file":
                hashes[(fields[1], fields[2])] = fields[3]
                continue
            project, kind, key, want = fields
            rel, ln, col = key.rsplit(":", 2)
            listed.setdefault(project, []).append((kind, rel, int(ln), int(col), want))
    return listed, hashes


def WriteListed(listed, hashes, path=POSITIONS):
    with open(path, "w") as f:
        f.write("# The right-answers ratchet: at each position the name the code reads\n"
                "# there is offered, and must stay offered. A position leaves this list\n"
                "# only in a commit whose message says why Python would not offer it.\n"
                "# Written by tests/realcode/update.py; `file` lines are the content\n"
                "# hashes of the files the positions were taken from.\n")
        for project in sorted(listed):
            rels = sorted({p[1] for p in listed[project]})
            for rel in rels:
                f.write("file %s %s %s\n" % (project, rel, hashes[(project, rel)]))
            for kind, rel, ln, col, want in sorted(listed[project]):
                f.write("%s %s %s %s\n" % (project, kind, Key(rel, ln, col), want))
