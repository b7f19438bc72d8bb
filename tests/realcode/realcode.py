"""The right-answers corpus: real code that the set-up installs, copied into
project directories beside small written modules, the driver runs that
answer it, and the list of positions answered right (positions.txt next to
this file), each tied to the content of its file: such an answer may never
be lost. What a position expects is read from the code (truth.py), never
from what the engine once answered.

Projects:
- `jinja`: Debian's jinja2, markupsafe and click packages side by side, as a
  project that vendors its libraries, with lazr.restfulclient as a portion
  of the `lazr` namespace package whose other portion (lazr.uri) is
  installed, and three modules of classes; answered afresh, then again on
  the database the first run left after an edit renamed a base class's
  method (in a file that keeps its size and time) and changed the argument
  a caller passes;
- `stdlib`: standard-library packages copied beside a root `types.py` (a
  project module named like a library module), a module reading function
  and generator attributes, a Latin-1 module with a coding declaration
  (its line ends `\\n`, and `\\r` in a second copy) and a module whose lines
  holding several statements stop at the cursor, as while typing;
- `pkgdir`: a directory that is itself a package (a root `__init__.py`)
  holding top-level packages (pyflakes, yaml, debpython), top-level modules
  (py3versions, pyflakes.py beside the package pyflakes/), root modules
  named like library modules that Python takes before any directory of the
  path: `time.py` (built in), `io.py` (frozen, and imported while Python
  starts) and `runpy.py` (frozen, not imported while it starts), so that
  forgetting frozen modules takes the project's runpy for the library's
  even where the modules imported at the start are known; a script
  importing them as a script beside them does and a module importing them
  through the directory's own name; answered afresh, then under -O on the
  database the first run left.

Candidates are every position of the project's copied files, and every
position of its written files; a fixed seed picks the sample the suite asks
for. A listed position whose file changed (an upgrade, a fixture edited) is
found again by its line's fingerprint and checked there; one that cannot
be found is reported and left unchecked."""
import collections
import hashlib
import os
import random
import shutil
import sys

import truth
from tarvtest import assert_exit, driver_answers, run_python

HERE = os.path.dirname(os.path.abspath(__file__))
POSITIONS = os.path.join(HERE, "positions.txt")
UPDATE_COMMAND = "/usr/bin/python3 tests/realcode/update.py"
DIST = truth.DIST
STDLIB = truth.STDLIB
DEBPYTHON = "/usr/share/python3"
SEED = 1
KINDS = truth.KINDS
PER_KIND = {"attribute": 300, "typed": 100, "name": 100}
PROBE = truth.PROBE
CHECKED_SHARE = 0.9  # a run that can check less of a project's list fails

_CALLABLES = '''\
"""Functions and generators read beside the project's types.py."""
import functools


def plain(a, b=1):
    return a + b


def numbers(limit):
    n = 0
    while n < limit:
        yield n
        n += 1


def report(items):
    label = plain.__name__
    defaults = plain.__defaults__
    gen = numbers(len(items))
    first = gen.send(None)
    gen.close()
    frame = gen.gi_frame
    bound = functools.partial(plain, 1)
    return label, defaults, first, frame, bound.func, report.__qualname__, numbers.__code__
'''

# Latin-1 names, and a string whose Latin-1 bytes also read as UTF-8 (each
# two characters as one), so that a reader ignoring the declaration misses
# both the names and, past the attribute's name, the columns after it.
_LATIN = '''\
# -*- coding: latin-1 -*-
"""Names and text spelt in Latin-1."""


class Caf\xe9:
    d\xe9j\xe0 = 1

    def cr\xe8me(self, br\xfbl\xe9e):
        return br\xfbl\xe9e, self.d\xe9j\xe0, self.cr\xe8me


def menu(plat):
    label = "%s"; shout = label.upper(); shout.lower()
    return Caf\xe9().cr\xe8me(shout), plat.__class__, caf\xe9_au_lait.strip()


caf\xe9_au_lait = "noir"
''' % ("\xc3\xa9t" * 7)

# Each marked line stops at the mark on disk, in an expression statement
# after statements that bind what the cursor's expression reads.
_SAMELINE = '''\
"""Lines holding several statements, each stopping at the cursor."""
import textwrap; textwrap.\u2038dedent
import os.path as osp; osp.\u2038join


def split_words():
    text = "a;b"; words = text.split(";"); words.\u2038pop
    return words


def counts(items):
    total = len(items); seen = {}; seen.\u2038setdefault
    return total


class Holder:
    def keep(self, item):
        self.item = item; self.\u2038keep
'''

_RUN = '''\
"""Runs the tools of this directory as a script beside them does."""
import io
import runpy
import sys
import time

import debpython.version
import py3versions
import pyflakes.api
import yaml


def main(argv):
    started = time.monotonic()
    if argv[:1] == ["pyflakes"]:
        return pyflakes.api.main(args=argv[1:])
    wanted = debpython.version.get_requested_versions(argv[0] if argv else None)
    supported = py3versions.supported_versions(version_only=True)
    sys.stdout.write(" ".join(sorted(set(supported) & set(wanted))))
    out = io.StringIO()
    yaml.safe_dump(sorted(set(supported) & set(wanted)), out)
    if argv[:1] == ["script"]:
        runpy.run_path(argv[1], run_name="__main__")
    return out.getvalue(), time.monotonic() - started
'''

_BYNAME = '''\
"""Imports this directory's modules through the directory's own name."""
import pkgdir.py3versions
import pkgdir.debpython.version as version
from pkgdir import run


def versions():
    return pkgdir.py3versions.supported_versions(), version.get_requested_versions, run.main
'''

# A base class, a subclass in another module, and a module that builds it
# and reads it; the edit between the runs renames the base's method (its
# module keeping its size and time: only its content tells) and changes the
# argument the caller passes, and the subclass's module stays as it was.
_SHAPES = '''\
"""Shapes: the base class."""


class Shape:
    sides = 0

    def area(self):
        return self.sides
'''

_BOXES = '''\
"""Boxes: a shape whose size its maker gives."""
from shapes import Shape


class Box(Shape):
    def __init__(self, size):
        self.size = size

    def describe(self):
        return self.size, self.sides
'''

_ORDERS = '''\
"""Orders: builds a box and reads it."""
from boxes import Box


def order():
    box = Box(3)
    return box.size, box.area(), box.describe()
'''


# An edit of a file before a run: its new text, and whether its time is put
# back as it was.
Edit = collections.namedtuple("Edit", "text same_time")


class Project:
    """`copies`: [(source directory, path below it[, path in the project])]
    copied to the same path in the project unless another is given;
    `files`: {path: text} written as they stand (str as UTF-8, bytes as
    they are); `runs`: the groups of driver runs that answer the listed
    positions, each group on one database; `edits`: {run: {path: Edit}}
    written before that run."""

    def __init__(self, copies, files, runs, edits=None):
        self.copies, self.files, self.runs, self.edits = copies, files, runs, edits or {}


PROJECTS = {
    "jinja": Project([(DIST, "jinja2"), (DIST, "markupsafe"), (DIST, "click"),
                      (DIST, "lazr/restfulclient")],
                     {"shapes.py": _SHAPES, "boxes.py": _BOXES, "orders.py": _ORDERS},
                     [("fresh", "edited")],
                     {"edited": {"shapes.py": Edit(_SHAPES.replace("area", "span"), True),
                                 "orders.py": Edit(_ORDERS.replace("Box(3)", 'Box("wide")')
                                                   .replace("area", "span"), False)}}),
    "stdlib": Project([(STDLIB, "email"), (STDLIB, "json"), (STDLIB, "http"), (STDLIB, "logging"),
                       (STDLIB, "urllib")],
                      {"types.py": "x = 1\n", "callables.py": _CALLABLES,
                       "latin.py": _LATIN.encode("latin-1"),
                       "latincr.py": _LATIN.replace("\n", "\r").encode("latin-1"),
                       "sameline.py": _SAMELINE},
                      [("fresh",)]),
    "pkgdir": Project([(DIST, "pyflakes"), (DIST, "pyflakes/scripts/pyflakes.py", "pyflakes.py"),
                       (DIST, "yaml"), (DEBPYTHON, "debpython"), (DEBPYTHON, "py3versions.py")],
                      {"__init__.py": "", "io.py": "project_stream = 1\n",
                       "time.py": "project_clock = 1\n", "runpy.py": "project_runner = 1\n",
                       "run.py": _RUN, "byname.py": _BYNAME},
                      [("fresh", "-O")]),
}
# How each run starts the driver: its interpreter flags, and whether it
# deletes the database first.
_RUN_FLAGS = {"fresh": ((), True), "edited": ((), False), "-O": (("-O",), False)}


def _Write(root, rel, text, same_time=False):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    before = os.stat(path) if same_time else None
    with open(path, "wb") as f:
        f.write(truth.CutText(text).encode("utf-8") if isinstance(text, str) else text)
    if before is not None:
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))


def MakeProject(name, root):
    """Copies project `name` into directory `root` (which must not exist)
    and writes its module of imports."""
    project = PROJECTS[name]
    os.makedirs(root)
    for base, rel, *to in project.copies:
        source, target = os.path.join(base, rel), os.path.join(root, *(to or [rel]))
        if not os.path.exists(source):
            raise FileNotFoundError("%s is missing: the set-up installs it (deps/apt/realcode.txt)"
                                    % source)
        if os.path.isdir(source):
            shutil.copytree(source, target, ignore=shutil.ignore_patterns(
                "__pycache__", "test", "tests", "*.so"))
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(source, target)
    for rel, text in project.files.items():
        _Write(root, rel, text)
    _Write(root, PROBE, _ProbeText(ReadCorpus(root, project.files)))


def ProjectFiles(root):
    """The project's .py files, relative to `root`, in a stable order."""
    found = []
    for top, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(".py"):
                found.append(os.path.relpath(os.path.join(top, f), root))
    return found


_kSources = {}  # (rel, content hash, written) -> SourceFile: unchanged files are read once


def ReadCorpus(root, written):
    """The truth of the project at `root` as its files stand; `written`:
    {rel: text} of its written files (their cursor marks kept)."""
    files, hashes = {}, {}
    for rel in ProjectFiles(root):
        path = os.path.join(root, rel)
        with open(path, "rb") as f:
            data = f.read()
        hashes[rel] = hashlib.sha256(data).hexdigest()[:16]
        key = (rel, hashes[rel], rel in written)
        if key not in _kSources:
            template = written.get(rel)
            if isinstance(template, str):
                text, cuts = truth.Template(template)
            else:
                text, cuts = truth.DecodeSource(data), {}
            _kSources[key] = truth.SourceFile(rel, text, cuts) if text is not None else None
        if _kSources[key] is not None:
            files[rel] = _kSources[key]
    return truth.Corpus(root, files, hashes)


def _ProbeText(corpus):
    """A module importing each module the project's files import, each
    followed by `X.N` with a name N they read of it: the first in sorted
    order that is no submodule and, of a library module, one Python here
    has."""
    read = {}
    for source in sorted(corpus.by_module.values(), key=lambda s: s.rel):
        for module, name in source.imports:
            names = read.setdefault(module, set())
            if name is not None and not corpus.IsSubmodule(module, name):
                names.add(name)
    lines = ['"""What the project\'s modules import, with a name they read of each."""']
    for module in sorted(read):
        if not _Exists(corpus, module):
            continue  # imported for another platform or Python 2
        names = read[module] & (truth.LIBRARY.Dir(module) or set()) or read[module]
        if names:
            lines += ["import %s" % module, "%s.%s" % (module, min(names))]
    return "\n".join(lines) + "\n"


def _Exists(corpus, module):
    """Whether Python here has the module: built in, or as a file or
    directory in the project, the standard library or the installed
    packages."""
    if module in sys.builtin_module_names or corpus.ProjectFile(module) is not None:
        return True
    for d in (corpus.root, STDLIB, os.path.join(STDLIB, "lib-dynload"), DIST):
        base = os.path.join(d, *module.split("."))
        if os.path.isdir(base) or os.path.isfile(base + ".py") or any(
                n.startswith(os.path.basename(base) + ".") and n.endswith(".so")
                for n in _Listing(os.path.dirname(base))):
            return True
    return False


def _Listing(d):
    try:
        return os.listdir(d)
    except OSError:
        return []


def Typed(position):
    """The letters typed at a position (its name's first ones)."""
    kind, rel, ln, col, want = position
    if kind == "name":
        return want[:1]
    if kind == "typed":
        return want[:min(2, len(want) - 1)]
    return ""


def Sample(corpus, written):
    """The seeded sample of the candidates in the copied files, and every
    candidate of the written ones."""
    written = set(written) | {PROBE}
    found = [c for c in corpus.candidates if c[1] not in written]
    sample = {c for c in corpus.candidates if c[1] in written}
    rng = random.Random(SEED)
    for kind in KINDS:
        pool = sorted(c for c in found if c[0] == kind)
        sample.update(rng.sample(pool, min(PER_KIND.get(kind, 0), len(pool))))
    return sample


def Key(rel, line, col):
    return "%s:%d:%d" % (rel, line, col)


def Answers(root, positions, run):
    """{position key: {name offered: its words}} of one driver run over the
    project at `root`, on the database beside it."""
    flags, fresh = _RUN_FLAGS[run]
    db = root.rstrip(os.sep) + ".db"
    keys = sorted({Key(rel, ln, col) for _, rel, ln, col, _ in positions})
    # Without the requests' time budget and with one string hashing, so that
    # what a position answers depends neither on the machine's load nor on
    # the process.
    proc = run_python("from duvadera import inferencecore; inferencecore._DbgDisableTimeChecks()\n"
                      "import sys, analysisdriver; sys.exit(analysisdriver.main())", *flags,
                      args=(["--fresh"] if fresh else []) + ["--db", db, root] + keys,
                      env={"PYTHONHASHSEED": "0"}, timeout=1200)
    return driver_answers(assert_exit(proc), words=True)


def Wrong(got, position, expected):
    """Why the answer at a position is wrong, or None: the expected name
    missing, a name offered that must not be, or the expected name's words
    not those the code shows."""
    _, rel, ln, col, want = position
    offered = got.get(Key(rel, ln, col), {})
    typed = Typed(position)
    bad = sorted(n for n in offered if n in expected.forbidden or not n.startswith(typed))
    if want not in offered:
        return "%s not offered (%d names)" % (want, len(offered))
    if bad:
        return "offers %s" % ", ".join(bad[:5])
    words = offered[want]
    if not expected.words <= words or expected.nowords & words:
        return "%s has words %s; the code shows %s%s" % (
            want, ",".join(sorted(words)) or "-", ",".join(sorted(expected.words)) or "-",
            " and not " + ",".join(sorted(expected.nowords)) if expected.nowords else "")
    return None


# The list: `file LISTING REL HASH` gives the content its positions were
# taken from, `LISTING KIND REL:LINE:COL NAME FINGERPRINT` a position. A
# listing is a project's as its files are first written (`jinja`), or as an
# edit leaves the files it wrote (`jinja@edited`). An entry is (kind, rel,
# line, col, name, fingerprint).


def ReadListed(path=POSITIONS):
    """({listing: {entry}}, {(listing, rel): hash})."""
    listed, hashes = {}, {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#"):
                continue
            if fields[0] == "file":
                hashes[(fields[1], fields[2])] = fields[3]
                continue
            listing, kind, key, want, print_ = fields
            rel, ln, col = key.rsplit(":", 2)
            listed.setdefault(listing, set()).add((kind, rel, int(ln), int(col), want, print_))
    return listed, hashes


def WriteListed(listed, hashes, path=POSITIONS):
    with open(path, "w") as f:
        f.write("# The right-answers ratchet: at each position the name the code reads\n"
                "# there is offered, with the words the code shows, and must stay so, and\n"
                "# no name the code shows the object has not is offered. A position leaves\n"
                "# this list only through update.py --drop, in a commit whose message says\n"
                "# why Python would not offer it. Written by tests/realcode/update.py;\n"
                "# `file` lines are the content hashes of the files the positions were\n"
                "# taken from, the last field of a position its line's fingerprint.\n")
        for listing in sorted(listed):
            for rel in sorted({e[1] for e in listed[listing]}):
                f.write("file %s %s %s\n" % (listing, rel, hashes[(listing, rel)]))
            for kind, rel, ln, col, want, print_ in sorted(listed[listing]):
                f.write("%s %s %s %s %s\n" % (listing, kind, Key(rel, ln, col), want, print_))


def UnknownListings(listed):
    """{(listing, entry): why it is lost} of the listed entries whose
    listing names no project, or a run of its project that edits no file:
    no run checks them (a project renamed, an edit's run renamed), so each
    is a lost position."""
    lost = {}
    for listing, entries in listed.items():
        name, _, run = listing.partition("@")
        project = PROJECTS.get(name)
        if project is None:
            why = "no project %s in realcode.PROJECTS" % name
        elif run and run not in project.edits:
            why = "no run %s of project %s edits its files" % (run, name)
        else:
            continue
        for entry in entries:
            lost[(listing, entry)] = why
    return lost


def EntryOf(corpus, position):
    return position + (_Fingerprints(corpus.files[position[1]])[position[2] - 1],)


def _Fingerprints(source):
    if "fingerprints" not in source.cache:
        source.cache["fingerprints"] = [truth.LineFingerprint(line) for line in source.lines]
    return source.cache["fingerprints"]


def _Find(corpus, entry, same_file):
    """Where a listed entry stands in the corpus: the same position in an
    unchanged file, else the position of the same kind, column and name on
    the nearest line with the same fingerprint; None where there is none."""
    kind, rel, ln, col, want, print_ = entry
    if same_file:
        return entry[:5] if entry[:5] in corpus.candidates else None
    source = corpus.files.get(rel)
    if source is None:
        return None
    lines = [n for n, found in enumerate(_Fingerprints(source), 1)
             if found == print_ and (kind, rel, n, col, want) in corpus.candidates]
    return (kind, rel, min(lines, key=lambda n: abs(n - ln)), col, want) if lines else None


class State:
    """One run of a group with the project's files as they stand for it:
    `listings` {rel: the listing its positions belong to}."""

    def __init__(self, name, run, corpus, edited):
        self.name, self.run, self.corpus = name, run, corpus
        self.listings = {rel: "%s@%s" % (name, edited[rel]) if rel in edited else name
                         for rel in corpus.hashes}

    def Check(self, listed, hashes):
        """({position: [(listing, entry)]} of the listed entries found in
        this state, [(listing, entry, file changed)] of those not found)."""
        found, lost = {}, []
        for listing in sorted(set(self.listings.values())):
            for entry in sorted(listed.get(listing, ())):
                rel = entry[1]
                if self.listings.get(rel, listing) != listing:
                    continue  # the file stands as another listing has it
                same = hashes.get((listing, rel)) == self.corpus.hashes.get(rel)
                position = _Find(self.corpus, entry, same)
                if position is None:
                    lost.append((listing, entry, not same))
                else:
                    found.setdefault(position, []).append((listing, entry))
        return found, lost


def States(name, root, group):
    """Yields a State for each run of a group, the run's edits written
    first."""
    project = PROJECTS[name]
    written, edited = dict(project.files), {}
    for run in group:
        for rel, edit in project.edits.get(run, {}).items():
            _Write(root, rel, edit.text, edit.same_time)
            written[rel], edited[rel] = edit.text, run
        yield State(name, run, ReadCorpus(root, written), dict(edited)), written


def Recall(state, sample, got, found, wrong, lost):
    """(the line a run reports: its right answers by kind over the sample
    and what it made of the list; the sampled positions answered right)."""
    right = {p for p in sample if Wrong(got, p, state.corpus.Truth(p)) is None}
    by_kind = ["%s %d/%d" % (kind, sum(p[0] == kind for p in right),
                             sum(p[0] == kind for p in sample)) for kind in KINDS]
    line = "%s %s: right %s; %d listed checked, %d wrong, %d right not listed yet" % (
        state.name, state.run, ", ".join(by_kind), len(found), len(wrong), len(right - set(found)))
    if lost:
        line += "; %d listed NOT CHECKED, not found in %s" % (
            len(lost), ", ".join(sorted({e[1] for _, e, _ in lost})))
    return line, right
