"""Seeded random edits of a small project of several modules, and the
comparison of each step's run on the reused database with a fresh analysis
at every completion position the project has. test_random_edits.py runs it
in the suite; by hand:

    /usr/bin/python3 tests/completions/randomedits.py --lib STAGE_LIB --seed 1 --steps 40 [-O]

It prints one line a step and, for a step whose answers differ, the edit,
the positions with both answers and the project's files before and after
(a reproducer); --minimise also cuts the reproducer down to the fewest
functions, classes and calls that still show the difference in two runs.
Its exit status is 1 when a step differs.

The project: modules m0..m4 of three functions each, eight of them a chain
that carries the argument of m0's call down from module to module. An edit
adds, removes or retargets a call, changes an argument (int, str, list, an
instance), deletes, adds or renames a function (often to a name already
called), adds a class whose __init__ sets an attribute from its argument
(often a subclass of another, which inherits its classmethod factory `mk`),
an instance and a method call, calls a factory through a class, adds or
removes an import, or adds or removes a module. Calls go anywhere, so
cycles across modules come and go.
"""
import argparse
import copy
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

PYTHON = "/usr/bin/python3"
kCompleteLine = re.compile(
    r"^complete (\S+) (\w+) (.+) \((\d+) names, [\d.]+ ms\)(?: incomplete: ([\w,-]+))?$")
kScansLine = re.compile(r": (\d+) primary scans, (\d+) secondary scans, (\d+) up to date")

# Makes the engine's idle slices 50 times longer: inside an idle callback
# the analysis clock runs 50 times slower than the wall clock, and between
# them at its pace (the waits the scheduler times between callbacks take
# what they take), so that what a run stores does not depend on where a
# loaded machine cut a slice short (a call whose resolution is cut short on
# its final try gives what it found by then). The engine takes the clock
# when its modules load: this goes before them.
LONG_SLICES_FIRST = """
import sys
import time
from guiutils import tgtk
wall, run_idle = time.time, tgtk.run_idle
lost, inside = [0.0], [None]

def Clock():
    if inside[0] is None:
        return wall() - lost[0]
    return inside[0] - lost[0] + (wall() - inside[0]) / 50

def RunIdle(*args):
    inside[0] = wall()
    try:
        return run_idle(*args)
    finally:
        lost[0] += (wall() - inside[0]) * 49 / 50
        inside[0] = None

time.time, tgtk.run_idle = Clock, RunIdle
"""
# The driver with long slices.
LONG_SLICES = LONG_SLICES_FIRST + """
import analysisdriver
sys.exit(analysisdriver.main())
"""


# ---------------------------------------------------------------------------
# The project's model.

class Call:
    """`target`: (module or None for the caller's own, name); `arg`: ("int",),
    ("str",), ("list",), ("inst", module or None, class name), ("attr",
    module, variable) for the attribute `a` of a module-level instance, or
    ("param",). `mk`: the call is of the class `target`'s factory, `K.mk(arg)`."""

    def __init__(self, uid, target, arg, via=None, mk=False):
        self.uid, self.target, self.arg, self.via, self.mk = uid, target, arg, via, mk


class Func:
    def __init__(self, uid, name, calls):
        self.uid, self.name, self.calls = uid, name, calls


class Klass:
    """A class whose __init__(self, x) sets self.a = x and makes `init`
    calls, with a method m(self, x) that makes `meth` calls. `base`: (module
    or None, class name) of the class it derives from, or None for one that
    defines the classmethod factory mk(cls, x), which returns cls(x)."""

    def __init__(self, uid, name, init, meth, base=None):
        self.uid, self.name, self.init, self.meth, self.base = uid, name, init, meth, base


class Obj:
    """A module-level instance `var = Class(arg)`, then `var.m(arg)` calls."""

    def __init__(self, uid, var, call, meth_calls):
        self.uid, self.var, self.call, self.meth_calls = uid, var, call, meth_calls


class Module:
    def __init__(self, name):
        self.name = name
        self.imports = set()
        self.items = []      # Func and Klass, in file order
        self.top = []        # Call and Obj, in file order


class Project:
    def __init__(self):
        self.modules = {}
        self.counter = 0

    def uid(self):
        self.counter += 1
        return self.counter


def new_name(proj, prefix):
    return "%s%d" % (prefix, proj.uid())


def initial_project(rng):
    proj = Project()
    for i in range(5):
        proj.modules["m%d" % i] = Module("m%d" % i)
    chain = ["c%d" % i for i in range(8)]
    # The chain: c_i in module m_(i % 5) calls c_(i+1) with its parameter.
    for i, name in enumerate(chain):
        mod = proj.modules["m%d" % (i % 5)]
        calls = []
        if i + 1 < len(chain):
            target_mod = "m%d" % ((i + 1) % 5)
            calls.append(Call(proj.uid(), (None if target_mod == mod.name else target_mod,
                                           chain[i + 1]), ("param",)))
            if target_mod != mod.name:
                mod.imports.add(target_mod)
        mod.items.append(Func(proj.uid(), name, calls))
    proj.modules["m0"].top.append(Call(proj.uid(), (None, "c0"), ("int",)))
    # Seven more functions, so that each module has three.
    for i in range(5):
        mod = proj.modules["m%d" % i]
        while len(mod.items) < 3:
            mod.items.insert(rng.randrange(len(mod.items) + 1),
                             Func(proj.uid(), new_name(proj, "f"), []))
    # Calls among them, which can make cycles.
    for _ in range(8):
        add_call(rng, proj, missing_ok=False)
    # A class, a subclass of it in another module, and an instance of the
    # subclass that the base's factory makes.
    base = Klass(proj.uid(), new_name(proj, "K"), [], [])
    proj.modules["m1"].items.append(base)
    sub = Klass(proj.uid(), new_name(proj, "K"), [], [], base=("m1", base.name))
    proj.modules["m2"].items.append(sub)
    proj.modules["m2"].imports.add("m1")
    made = Call(proj.uid(), ("m2", sub.name), ("int",), mk=True)
    proj.modules["m0"].top.append(Obj(proj.uid(), new_name(proj, "k"), made, []))
    proj.modules["m0"].imports.add("m2")
    return proj


# ---------------------------------------------------------------------------
# Rendering, with the completion positions.

def render_arg(arg, here):
    kind = arg[0]
    if kind == "int":
        return "3"
    if kind == "str":
        return "'s'"
    if kind == "list":
        return "[1]"
    if kind == "param":
        return "x"
    if kind == "attr":
        return "%s.a" % qualified(arg[1:], here)
    return "%s(1)" % qualified(arg[1:], here)


def qualified(target, here):
    mod, name = target
    return name if mod in (None, here) else "%s.%s" % (mod, name)


def render_call(call, here):
    if call.via is not None:
        return "%s.m(%s)" % (call.via, render_arg(call.arg, here))
    return "%s%s(%s)" % (qualified(call.target, here), ".mk" if call.mk else "",
                         render_arg(call.arg, here))


def render(proj):
    """({relative path: text}, [(position, what it completes)])."""
    files, positions = {}, []
    for name in sorted(proj.modules):
        mod = proj.modules[name]
        lines = ["import %s" % m for m in sorted(mod.imports)]
        path = name + ".py"

        def probe(indent, expr, what):
            lines.append(" " * indent + expr + ".zz")
            positions.append(("%s:%d:%d" % (path, len(lines), indent + len(expr) + 1),
                              "%s in %s" % (expr, what)))

        def name_probe(indent, what):
            positions.append(("%s:%d:%d" % (path, len(lines), indent), "names in " + what))

        for item in mod.items:
            lines.append("")
            if isinstance(item, Func):
                lines.append("def %s(x):" % item.name)
                for call in item.calls:
                    lines.append("    " + render_call(call, name))
                probe(4, "x", "%s.%s" % (name, item.name))
                name_probe(4, "%s.%s" % (name, item.name))
            else:
                lines.append("class %s%s:" % (item.name, "" if item.base is None else
                                              "(%s)" % qualified(item.base, name)))
                lines.append("    def __init__(self, x):")
                lines.append("        self.a = x")
                for call in item.init:
                    lines.append("        " + render_call(call, name))
                probe(8, "self", "%s.%s.__init__" % (name, item.name))
                lines.append("    def m(self, x):")
                for call in item.meth:
                    lines.append("        " + render_call(call, name))
                probe(8, "x", "%s.%s.m" % (name, item.name))
                probe(8, "self", "%s.%s.m" % (name, item.name))
                if item.base is None:
                    lines.append("    @classmethod")
                    lines.append("    def mk(cls, x):")
                    probe(8, "cls", "%s.%s.mk" % (name, item.name))
                    lines.append("        made = cls(x)")
                    probe(8, "made", "%s.%s.mk" % (name, item.name))
                    lines.append("        return made")
        lines.append("")
        for top in mod.top:
            if isinstance(top, Call):
                lines.append(render_call(top, name))
            else:
                lines.append("%s = %s" % (top.var, render_call(top.call, name)))
                for call in top.meth_calls:
                    lines.append(render_call(call, name))
                probe(0, top.var, name)
        lines.append("zz_end = 0")
        name_probe(0, name)
        files[path] = "\n".join(lines) + "\n"
    return files, positions


# ---------------------------------------------------------------------------
# Edits. Each returns a line saying what it did, or None when it found
# nothing to do (the step then picks another).

def defined(proj):
    """[(module, item)] of every function and class."""
    return [(m, item) for m in sorted(proj.modules) for item in proj.modules[m].items]


def hosts(proj):
    """[(module, list of calls, whether `x` is bound there)]."""
    out = []
    for m in sorted(proj.modules):
        mod = proj.modules[m]
        for item in mod.items:
            if isinstance(item, Func):
                out.append((m, item.calls, True))
            else:
                out.append((m, item.init, True))
                out.append((m, item.meth, True))
        out.append((m, mod.top, False))
        for top in mod.top:
            if isinstance(top, Obj):
                out.append((m, top.meth_calls, False))
    return out


def all_calls(proj):
    """[(module, list, index, call)] of every call, an instance's included."""
    out = []
    for m, calls, _ in hosts(proj):
        for i, c in enumerate(calls):
            # An instance's call removed takes the instance with it.
            out.append((m, calls, i, c if isinstance(c, Call) else c.call))
    return out


def missing_targets(proj):
    """[(module, name)] that a call names and that is not defined, in a
    module that exists."""
    have = {(m, item.name) for m, item in defined(proj)}
    out = set()
    for m, _, _, call in all_calls(proj):
        if call.via is not None:
            continue
        mod = call.target[0] or m
        if mod in proj.modules and (mod, call.target[1]) not in have:
            out.add((mod, call.target[1]))
    return sorted(out)


def random_arg(rng, proj, here, param_ok):
    """An argument for a call in module `here`. An instance's attribute
    comes mostly from another module, which `here` then imports: what a
    call passes on from a third module."""
    kinds = ["int", "str", "list", "inst", "attr"] + (["param", "param"] if param_ok else [])
    kind = rng.choice(kinds)
    if kind == "inst":
        classes = [(m, item.name) for m, item in defined(proj) if isinstance(item, Klass)]
        if not classes:
            kind = "int"
        else:
            m, name = rng.choice(classes)
            return ("inst", m, name)
    if kind == "attr":
        objs = [(m, top.var) for m in sorted(proj.modules) for top in proj.modules[m].top
                if isinstance(top, Obj)]
        if not objs:
            kind = "int"
        else:
            m, var = rng.choice(objs)
            add_import_for(rng, proj, here, m)
            return ("attr", m, var)
    return (kind,)


def random_target(rng, proj, missing_ok=True):
    funcs = [(m, item.name) for m, item in defined(proj)]
    if missing_ok and rng.random() < 0.15:
        return (rng.choice(sorted(proj.modules)), new_name(proj, "f"))
    return rng.choice(funcs) if funcs else None


def add_import_for(rng, proj, here, target_mod):
    if target_mod != here and target_mod in proj.modules and rng.random() < 0.85:
        proj.modules[here].imports.add(target_mod)


def add_call(rng, proj, missing_ok=True):
    here, calls, param_ok = rng.choice(hosts(proj))
    target = random_target(rng, proj, missing_ok)
    if target is None:
        return None
    call = Call(proj.uid(), (None if target[0] == here else target[0], target[1]),
                random_arg(rng, proj, here, param_ok))
    calls.insert(rng.randrange(len(calls) + 1), call)
    add_import_for(rng, proj, here, target[0])
    return "call %s added in %s" % (render_call(call, here), here)


def remove_call(rng, proj):
    found = all_calls(proj)
    if not found:
        return None
    m, calls, i, c = rng.choice(found)
    del calls[i]
    return "call %s removed from %s" % (render_call(c, m), m)


def retarget_call(rng, proj):
    found = [(m, c) for m, _, _, c in all_calls(proj) if c.via is None]
    if not found:
        return None
    m, c = rng.choice(found)
    before = render_call(c, m)
    if c.target[1].startswith("K"):
        classes = [(mm, item.name) for mm, item in defined(proj) if isinstance(item, Klass)]
        if not classes:
            return None
        target = rng.choice(classes)
    else:
        target = random_target(rng, proj)
        if target is None:
            return None
    c.target = (None if target[0] == m else target[0], target[1])
    add_import_for(rng, proj, m, target[0])
    return "call %s in %s now %s" % (before, m, render_call(c, m))


def change_arg(rng, proj):
    found = all_calls(proj)
    if not found:
        return None
    m, calls, _, c = rng.choice(found)
    param_ok = any(calls is cs and ok for _, cs, ok in hosts(proj))
    before = render_call(c, m)
    c.arg = random_arg(rng, proj, m, param_ok)
    return "call %s in %s now %s" % (before, m, render_call(c, m))


def delete_def(rng, proj):
    found = defined(proj)
    if not found:
        return None
    m, item = rng.choice(found)
    proj.modules[m].items.remove(item)
    return "%s %s.%s deleted" % ("def" if isinstance(item, Func) else "class", m, item.name)


def add_func(rng, proj):
    missing = [t for t in missing_targets(proj) if not t[1].startswith("K")]
    if missing and rng.random() < 0.6:
        m, name = rng.choice(missing)
        how = "written after its callers"
    else:
        m, name = rng.choice(sorted(proj.modules)), new_name(proj, "f")
        how = "new"
    mod = proj.modules[m]
    calls = []
    for _ in range(rng.randrange(3)):
        target = random_target(rng, proj)
        if target is not None:
            calls.append(Call(proj.uid(), (None if target[0] == m else target[0], target[1]),
                              random_arg(rng, proj, m, True)))
            add_import_for(rng, proj, m, target[0])
    mod.items.insert(rng.randrange(len(mod.items) + 1), Func(proj.uid(), name, calls))
    return "def %s.%s added (%s, %d calls)" % (m, name, how, len(calls))


def rename_func(rng, proj):
    found = [(m, item) for m, item in defined(proj) if isinstance(item, Func)]
    if not found:
        return None
    m, item = rng.choice(found)
    missing = [name for mm, name in missing_targets(proj) if mm == m and name.startswith("f")]
    old = item.name
    item.name = rng.choice(missing) if missing and rng.random() < 0.7 else new_name(proj, "f")
    if any(other is not item and other.name == item.name for other in proj.modules[m].items):
        item.name = old
        return None
    return "def %s.%s renamed %s" % (m, old, item.name)


def add_class(rng, proj):
    m = rng.choice(sorted(proj.modules))
    init, meth = [], []
    for calls in (init, meth):
        if rng.random() < 0.6:
            target = random_target(rng, proj)
            if target is not None:
                calls.append(Call(proj.uid(), (None if target[0] == m else target[0], target[1]),
                                  ("param",) if rng.random() < 0.7 else random_arg(rng, proj,
                                                                                  m, True)))
                add_import_for(rng, proj, m, target[0])
    classes = [(mm, item.name) for mm, item in defined(proj) if isinstance(item, Klass)]
    base = None
    if classes and rng.random() < 0.6:
        bm, bname = rng.choice(classes)
        base = (None if bm == m else bm, bname)
        if bm != m:
            proj.modules[m].imports.add(bm)
    name = new_name(proj, "K")
    mod = proj.modules[m]
    mod.items.insert(rng.randrange(len(mod.items) + 1),
                     Klass(proj.uid(), name, init, meth, base))
    return "class %s.%s added%s" % (m, name, "" if base is None else
                                    " (a subclass of %s)" % base[1])


def add_obj(rng, proj):
    classes = [(mm, item.name) for mm, item in defined(proj) if isinstance(item, Klass)]
    if not classes or rng.random() < 0.2:
        # A class not yet written: its module gets it later, or never.
        classes = [(rng.choice(sorted(proj.modules)), new_name(proj, "K"))]
    cm, cname = rng.choice(classes)
    m = rng.choice(sorted(proj.modules))
    var = new_name(proj, "k")
    call = Call(proj.uid(), (None if cm == m else cm, cname), random_arg(rng, proj, m, False),
                mk=rng.random() < 0.4)
    meth = [Call(proj.uid(), None, random_arg(rng, proj, m, False), via=var)
            for _ in range(rng.randrange(2))]
    proj.modules[m].top.append(Obj(proj.uid(), var, call, meth))
    add_import_for(rng, proj, m, cm)
    return "%s = %s added in %s" % (var, render_call(call, m), m)


def add_factory_call(rng, proj):
    """A call of a class's factory, the class often a subclass of the one
    that defines it."""
    classes = [(m, item.name) for m, item in defined(proj) if isinstance(item, Klass)]
    if not classes:
        return None
    here, calls, param_ok = rng.choice(hosts(proj))
    cm, cname = rng.choice(classes)
    call = Call(proj.uid(), (None if cm == here else cm, cname),
                random_arg(rng, proj, here, param_ok), mk=True)
    calls.insert(rng.randrange(len(calls) + 1), call)
    add_import_for(rng, proj, here, cm)
    return "call %s added in %s" % (render_call(call, here), here)


def add_class_written_after(rng, proj):
    missing = [t for t in missing_targets(proj) if t[1].startswith("K")]
    if not missing:
        return None
    m, name = rng.choice(missing)
    mod = proj.modules[m]
    mod.items.insert(rng.randrange(len(mod.items) + 1), Klass(proj.uid(), name, [], []))
    return "class %s.%s added (written after its callers)" % (m, name)


def add_import(rng, proj):
    m = rng.choice(sorted(proj.modules))
    other = [o for o in sorted(proj.modules) if o != m and o not in proj.modules[m].imports]
    if not other:
        return None
    o = rng.choice(other)
    proj.modules[m].imports.add(o)
    return "import %s added in %s" % (o, m)


def remove_import(rng, proj):
    found = [(m, o) for m in sorted(proj.modules) for o in sorted(proj.modules[m].imports)]
    if not found:
        return None
    m, o = rng.choice(found)
    proj.modules[m].imports.discard(o)
    return "import %s removed from %s" % (o, m)


def add_module(rng, proj):
    referenced = sorted({c.target[0] for _, _, _, c in all_calls(proj)
                         if c.via is None and c.target[0] and c.target[0] not in proj.modules}
                        | {o for mod in proj.modules.values() for o in mod.imports
                           if o not in proj.modules})
    name = rng.choice(referenced) if referenced and rng.random() < 0.7 else new_name(proj, "n")
    mod = proj.modules[name] = Module(name)
    for _ in range(1 + rng.randrange(2)):
        mod.items.append(Func(proj.uid(), new_name(proj, "f"), []))
        target = random_target(rng, proj, missing_ok=False)
        if target is not None and target[0] != name:
            mod.items[-1].calls.append(Call(proj.uid(), target,
                                            random_arg(rng, proj, name, True)))
            add_import_for(rng, proj, name, target[0])
    return "module %s added" % name


def remove_module(rng, proj):
    if len(proj.modules) <= 3:
        return None
    name = rng.choice(sorted(proj.modules))
    del proj.modules[name]
    return "module %s removed" % name


EDITS = [(6, add_call), (4, remove_call), (4, retarget_call), (6, change_arg),
         (2, delete_def), (3, add_func), (2, rename_func), (2, add_class), (2, add_obj),
         (2, add_class_written_after), (1, add_import), (1, remove_import), (1, add_module),
         (1, remove_module), (2, add_factory_call)]


def random_edit(rng, proj):
    weights = [w for w, _ in EDITS]
    while True:
        _, fn = rng.choices(EDITS, weights)[0]
        what = fn(rng, proj)
        if what is not None:
            return what


def steps(seed, count):
    """[(edit, project)] of `count` steps: step 0 the initial project."""
    rng = random.Random(seed)
    proj = initial_project(rng)
    out = [("initial project", copy.deepcopy(proj))]
    for _ in range(count - 1):
        what = random_edit(rng, proj)
        out.append((what, copy.deepcopy(proj)))
    return out


# ---------------------------------------------------------------------------
# Runs of the driver.

def write_project(root, files):
    """Makes `root` hold exactly `files`; a changed file's time moves on, so
    that a reused database sees the change whatever the clock's resolution."""
    os.makedirs(root, exist_ok=True)
    for name in os.listdir(root):
        if name.endswith(".py") and name not in files:
            os.remove(os.path.join(root, name))
    for rel, text in files.items():
        path = os.path.join(root, rel)
        old = None
        if os.path.exists(path):
            with open(path) as f:
                old = f.read()
        if old == text:
            continue
        before = os.stat(path).st_mtime_ns if old is not None else 0
        with open(path, "w") as f:
            f.write(text)
        st = os.stat(path)
        if st.st_mtime_ns <= before + 1_000_000_000:
            os.utime(path, ns=(st.st_atime_ns, before + 2_000_000_000))


def parse(out):
    """{position: (mode, expr, reasons, {name: words})}."""
    found, current = {}, None
    for line in out.splitlines():
        m = kCompleteLine.match(line)
        if m:
            current = found[m.group(1)] = (m.group(2), m.group(3), m.group(5) or "", {})
        elif line.startswith("  ") and current is not None:
            name, words = line.split()
            current[3][name] = words
    return found


class Driver:
    """How the driver runs: the staged lib, interpreter flags, whether it
    follows imports and whether its slices are long (LONG_SLICES)."""

    def __init__(self, lib, flags=(), imports=False, long_slices=True):
        self.lib, self.flags, self.imports, self.long_slices = lib, tuple(flags), imports, \
            long_slices

    def run(self, db, root, positions, fresh=False, timeout=600):
        """(answers, (primary, secondary, up to date)) of one run."""
        argv = [PYTHON, *self.flags] + (["-c", LONG_SLICES] if self.long_slices else
                                        ["-m", "analysisdriver"]) + ["--db", db]
        argv += (["--fresh"] if fresh else []) + ([] if self.imports else ["--no-imports"])
        argv += ["--", root, *positions]
        env = dict(os.environ, PYTHONPATH=self.lib)
        proc = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=timeout)
        if proc.returncode != 0 or "Traceback" in proc.stdout + proc.stderr:
            raise RuntimeError("driver run failed (status %d): %s\n%s" % (
                proc.returncode, " ".join(argv), proc.stderr[-4000:]))
        m = kScansLine.search(proc.stdout)
        return parse(proc.stdout), tuple(int(g) for g in m.groups()) if m else None


def differences(fresh, reused):
    """[(position, fresh answer, reused answer)] where they differ."""
    return [(p, fresh.get(p), reused.get(p)) for p in sorted(set(fresh) | set(reused))
            if fresh.get(p) != reused.get(p)]


def describe_answer(answer):
    if answer is None:
        return "no answer"
    mode, expr, reasons, names = answer
    return "%s %s, %d names%s" % (mode, expr, len(names),
                                  " incomplete: " + reasons if reasons else "")


def describe_difference(pos, fresh, reused):
    lines = ["  %s: fresh %s; reused %s" % (pos, describe_answer(fresh), describe_answer(reused))]
    if fresh is not None and reused is not None:
        f, r = fresh[3], reused[3]
        for name in sorted(set(f) | set(r)):
            if f.get(name) != r.get(name):
                lines.append("    %-20s fresh %-30s reused %s" % (name, f.get(name, "(none)"),
                                                                 r.get(name, "(none)")))
    return "\n".join(lines[:6] + (["    ... (%d more names)" % (len(lines) - 6)]
                                   if len(lines) > 6 else []))


def show_files(title, files):
    out = ["  %s:" % title]
    for rel in sorted(files):
        out.append("  --- %s" % rel)
        out.extend("  | " + line for line in files[rel].splitlines())
    return "\n".join(out)


def two_run_difference(driver, work, before, after, positions):
    """The differences of a run on a database a fresh analysis of `before`
    wrote, after the project became `after`."""
    root, db = os.path.join(work, "proj"), os.path.join(work, "reused.db")
    shutil.rmtree(work, ignore_errors=True)
    write_project(root, before)
    driver.run(db, root, [], fresh=True)
    write_project(root, after)
    reused, _ = driver.run(db, root, positions)
    fresh, _ = driver.run(os.path.join(work, "fresh.db"), root, positions, fresh=True)
    return differences(fresh, reused)


def without(proj, uid):
    """A copy of `proj` without the item, instance or call `uid`, or None
    when it has none."""
    proj = copy.deepcopy(proj)
    for mod in proj.modules.values():
        for seq in [mod.items, mod.top] + [c for _, c, _ in hosts_of(mod)]:
            for i, x in enumerate(seq):
                if x.uid == uid:
                    del seq[i]
                    return proj
    return None


def hosts_of(mod):
    out = []
    for item in mod.items:
        if isinstance(item, Func):
            out.append((mod.name, item.calls, True))
        else:
            out += [(mod.name, item.init, True), (mod.name, item.meth, True)]
    for top in mod.top:
        if isinstance(top, Obj):
            out.append((mod.name, top.meth_calls, False))
    return out


def uids(proj):
    out = []
    for mod in proj.modules.values():
        for seq in [mod.items, mod.top] + [c for _, c, _ in hosts_of(mod)]:
            out += [x.uid for x in seq]
    return out


def minimise(driver, work, before, after, log=print):
    """Cuts (before, after) down, one item or call at a time, while the
    two-run difference stays; returns the last pair that showed it, or None
    when the two runs do not show it at all."""
    def shows(b, a):
        files_b, _ = render(b)
        files_a, positions = render(a)
        return two_run_difference(driver, work, files_b, files_a, [p for p, _ in positions])
    if not shows(before, after):
        return None
    for uid in sorted(set(uids(before)) | set(uids(after)), reverse=True):
        b, a = without(before, uid) or before, without(after, uid) or after
        if (b is not before or a is not after) and shows(b, a):
            before, after = b, a
            log("  (minimising: left out item %d)" % uid)
    return before, after


def run_seed(driver, seed, count, work=None, minimise_found=False, log=print):
    """Runs `count` steps of `seed`; returns the list of the steps that
    differ, each (step, edit, [differences], report text)."""
    own = work is None
    work = work or tempfile.mkdtemp(prefix="randomedits-")
    root = os.path.join(work, "proj")
    reused_db, fresh_db = os.path.join(work, "reused.db"), os.path.join(work, "fresh.db")
    found = []
    previous = None
    try:
        for step, (what, proj) in enumerate(steps(seed, count)):
            files, positions = render(proj)
            write_project(root, files)
            where = dict(positions)
            pos = [p for p, _ in positions]
            reused, counts = driver.run(reused_db, root, pos)
            fresh, _ = driver.run(fresh_db, root, pos, fresh=True)
            diff = differences(fresh, reused)
            log("seed %d step %d: %s: %s, %d positions, %s" % (
                seed, step, what, "%d differ" % len(diff) if diff else "same", len(pos),
                "%d primary %d secondary %d up to date" % counts if counts else "no counts"))
            if diff:
                text = ["DIFFERENCE seed %d step %d %s: %s" % (seed, step, " ".join(driver.flags),
                                                                   what)]
                for p, f, r in diff:
                    text.append(describe_difference(p + " (" + where.get(p, "?") + ")", f, r))
                if previous is not None:
                    text.append(show_files("files before the step", previous[0]))
                text.append(show_files("files after the step", files))
                if minimise_found and previous is not None:
                    cut = minimise(driver, os.path.join(work, "min"), previous[1], proj, log)
                    if cut is None:
                        text.append("  (not shown by a fresh analysis of the files before "
                                    "and one run after: the database's history matters)")
                    else:
                        fb, _ = render(cut[0])
                        fa, _ = render(cut[1])
                        d = two_run_difference(driver, os.path.join(work, "min"), fb, fa,
                                               [p for p, _ in render(cut[1])[1]])
                        text.append("  minimised: a fresh analysis of the first files, then "
                                    "one run after the second:")
                        text += [describe_difference(p, f, r) for p, f, r in d]
                        text.append(show_files("minimised before", fb))
                        text.append(show_files("minimised after", fa))
                report = "\n".join(text)
                log(report)
                found.append((step, what, diff, report))
            previous = (files, proj)
    finally:
        if own:
            shutil.rmtree(work, ignore_errors=True)
    return found


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--lib", required=True, help="the staged lib to put on PYTHONPATH")
    ap.add_argument("--seed", type=int, action="append", help="a seed (repeatable; default 1)")
    ap.add_argument("--steps", type=int, default=40, help="steps a seed, the first the "
                    "initial project (default 40)")
    ap.add_argument("-O", dest="optimise", action="store_true", help="run the driver under -O")
    ap.add_argument("--imports", action="store_true", help="follow the standard library's "
                    "imports (slower; the default passes --no-imports)")
    ap.add_argument("--short-slices", action="store_true", help="the engine's own slices "
                    "(the default makes them 50 times longer, so that a loaded machine cuts "
                    "no scan short)")
    ap.add_argument("--minimise", action="store_true", help="cut each difference down")
    ap.add_argument("--keep", metavar="DIR", help="work in DIR and leave it")
    args = ap.parse_args(argv)
    driver = Driver(args.lib, ("-O",) if args.optimise else (), args.imports,
                    not args.short_slices)
    total = 0
    for seed in args.seed or [1]:
        work = os.path.join(args.keep, "seed%d" % seed) if args.keep else None
        if work:
            shutil.rmtree(work, ignore_errors=True)
        found = run_seed(driver, seed, args.steps, work, args.minimise,
                         log=lambda s: print(s, flush=True))
        total += len(found)
        print("seed %d: %d steps, %d differ%s" % (seed, args.steps, len(found),
              (" (steps %s)" % " ".join(str(s) for s, *_ in found)) if found else ""),
              flush=True)
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
