"""Where imports are searched: the import roots of the project's files (DIR,
and when DIR is a package also the directory above its topmost package),
the standard library with its typeshed stubs, and the installed packages of
the Python the project runs under (a virtual environment's, else the
python3 on PATH, whichever interpreter runs the driver: the site
directories on its sys.path and the directories their .pth files name, as
the site module adds them; nothing of a .pth file is run here); and the
modules that Python has before any directory is searched: those it builds
in or freezes, and those it imports while it starts."""
import _imp
import ast
import importlib.machinery
import os
import shutil
import site
import subprocess
import sys

from .report import Warn

# The standard library's own sources.
kStdlibSourceDir = "/usr/lib/python3.11"
# The typeshed standard-library stubs that Debian's python3-mypy ships.
kTypeshedDir = "/usr/lib/python3/dist-packages/mypy/typeshed/stdlib"
_kInitFiles = ("__init__.py", "__init__.pyi")


def ImportRoots(project_dir):
    """The directories the project's imports start from: DIR, as for a
    script in DIR, and when DIR is a package the directory above its
    topmost package too, so that `import DIRNAME.mod` finds DIR's modules."""
    root = project_dir
    while _IsPackage(root) and os.path.dirname(root) != root:
        root = os.path.dirname(root)
    return [project_dir] if root == project_dir else [project_dir, root]


def _IsPackage(d):
    return any(os.path.isfile(os.path.join(d, name)) for name in _kInitFiles)


def StdlibDirs():
    return [d for d in (kStdlibSourceDir, kTypeshedDir) if os.path.isdir(d)]


def SiteDirs(path, known):
    """The site directories `known` among the entries of `path`, in its
    order, each followed by the directories its .pth files name; each
    directory once, however it is reached (links included)."""
    known = {os.path.abspath(d) for d in known}
    dirs, seen = [], set()

    def add(d):
        try:
            if not os.path.isdir(d):
                return False
            real = os.path.realpath(d)
        except (OSError, ValueError):
            return False
        if real in seen:
            return False
        seen.add(real)
        dirs.append(d)
        return True

    for entry in path:
        if entry and os.path.abspath(entry) in known and add(os.path.abspath(entry)):
            for named in _PthDirs(dirs[-1]):
                add(named)
    return dirs


def _PthDirs(site_dir):
    """The directories the .pth files of a site directory name, as the
    site module reads them: by file name, a line each, `#` lines and
    `import` lines (code, never run here) skipped, relative names taken
    from the site directory."""
    try:
        names = sorted(n for n in os.listdir(site_dir) if n.endswith(".pth")
                       and not n.startswith("."))
    except OSError:
        return []
    out = []
    for name in names:
        try:
            with open(os.path.join(site_dir, name), encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except (OSError, ValueError):
            continue
        for line in lines:
            if not line.strip() or line.startswith("#") or line.startswith(("import ", "import\t")):
                continue
            out.append(os.path.abspath(os.path.join(site_dir, line.rstrip())))
    return out


def IsBuiltinOrFrozen(name, python=None):
    """Whether the interpreter (a ProjectPython; default the one the driver
    runs under) builds in or freezes the dotted module name: its built-in
    and frozen importers come before the path, so no file of that name is
    ever imported in its place."""
    if python is None:
        return name in sys.builtin_module_names or _imp.is_frozen(name)
    return name in python.builtin or name in python.frozen


# Run by the project's Python: what it holds once started, before anything
# else is imported (the modules it imported while it started), then its
# path, site directories, built-in and frozen modules and extension
# suffixes, as one literal. Nothing but the library's own modules is
# imported: it runs in the file system's root, so no project file is on its
# path, and .pth lines run only as that Python's own start runs them.
_kProbe = """\
import sys
started = list(sys.modules)
import _imp, importlib.machinery, os, site
try:
    frozen = [n for n in _imp._frozen_module_names() if _imp.is_frozen(n)]
except AttributeError:
    frozen = []
try:
    sites = list(site.getsitepackages())
except AttributeError:
    sites = []
if site.ENABLE_USER_SITE:
    sites.append(site.getusersitepackages())
found = dict(executable=sys.executable, path=sys.path, started=started, sites=sites,
             builtin=list(sys.builtin_module_names), frozen=frozen,
             stdlib=os.path.dirname(os.__file__),
             suffixes=list(importlib.machinery.EXTENSION_SUFFIXES))
sys.stdout.buffer.write(repr(found).encode("utf-8", "surrogateescape"))
"""


class ProjectPython:
    """What the Python the project runs under has before a program's
    directory joins its path, and where it searches imports: its path and
    site directories, the modules it builds in or freezes and those it
    imports while it starts (encodings and the codecs of its streams, site,
    what .pth files and sitecustomize import; `__main__` is the program
    itself), the directory of its library and its extension suffixes."""

    def __init__(self, executable, path, sites, builtin, frozen, started, stdlib, suffixes):
        self.executable = executable
        self.path = list(path)
        self.sites = list(sites)
        self.builtin = frozenset(builtin)
        self.frozen = frozenset(frozen)
        self.started = frozenset(started) - {"__main__"}
        self.stdlib = stdlib
        self.suffixes = tuple(suffixes)

    def BeforeThePath(self, name):
        """Whether this Python has the dotted module name before any
        directory of its path is searched: built in, frozen, or imported
        while it starts."""
        return name in self.started or IsBuiltinOrFrozen(name, self)


def ProjectInterpreter():
    """The Python the project runs under: a virtual environment's when one
    is active (VIRTUAL_ENV), else the `python3` a shell finds on PATH; None
    when there is none."""
    venv = os.environ.get("VIRTUAL_ENV")
    if venv:
        candidate = os.path.join(venv, "bin", "python3")
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return shutil.which("python3")


def AskProjectPython():
    """The ProjectPython of the project's interpreter, asked with one start
    of it (a fixed command line, no shell, in the file system's root, with
    the user's environment, as a shell would start it). When it cannot be
    asked, with a warning, that of the interpreter the driver runs under,
    as its path and modules are, without the modules it imports while it
    starts."""
    executable = ProjectInterpreter()
    why = "no python3 on PATH"
    if executable is not None:
        try:
            proc = subprocess.run([executable, "-c", _kProbe], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60, cwd="/")
        except (OSError, ValueError, subprocess.SubprocessError) as exc:
            why = "%s: %s" % (executable, exc)
        else:
            found = _Found(proc)
            if found is not None:
                return ProjectPython(**found)
            why = "%s: %s" % (executable, "exit status %d" % proc.returncode
                              if proc.returncode else "an answer that cannot be read")
    Warn("cannot ask the project's Python where it finds its imports (%s); the path and the "
         "built-in and frozen modules of the driver's own interpreter are taken, and none of "
         "the modules a start imports" % why)
    frozen = [n for n in _imp._frozen_module_names() if _imp.is_frozen(n)]
    return ProjectPython(sys.executable, sys.path, _OwnSiteDirs(), sys.builtin_module_names,
                         frozen, (), os.path.dirname(os.__file__),
                         importlib.machinery.EXTENSION_SUFFIXES)


def _Found(proc):
    """The probe's answer as ProjectPython's arguments, or None."""
    if proc.returncode != 0:
        return None
    try:
        found = ast.literal_eval(proc.stdout.decode("utf-8", "surrogateescape"))
    except (ValueError, SyntaxError, MemoryError, RecursionError):
        return None
    keys = ("executable", "path", "sites", "builtin", "frozen", "started", "stdlib", "suffixes")
    if not isinstance(found, dict) or set(found) != set(keys):
        return None
    if not all(isinstance(found[k], str) for k in ("executable", "stdlib")) or not all(
            isinstance(found[k], list) and all(isinstance(v, str) for v in found[k])
            for k in keys if k not in ("executable", "stdlib")):
        return None
    return found


def _OwnSiteDirs():
    found = []
    try:
        found += site.getsitepackages()
    except AttributeError:
        pass  # a virtual environment's old site module
    if site.ENABLE_USER_SITE:
        found.append(site.getusersitepackages())
    return found


def LoadsFromAFile(name, stub_path, python):
    """Whether the interpreter (a ProjectPython) loads the module `name`,
    which has no Python source, from a file (an extension module, whose
    __file__ names it): not one it builds in, and an extension of that name
    beside the module's stub or, for the standard library's, on the
    interpreter's path below its library (lib-dynload)."""
    if name in python.builtin:
        return False
    parts = name.split(".")
    below = os.path.abspath(python.stdlib) + os.sep
    bases = [os.path.join(os.path.dirname(stub_path), parts[-1])]
    bases += [os.path.join(d, *parts) for d in python.path
              if d and os.path.abspath(d).startswith(below)]
    return any(os.path.isfile(base + suffix) for base in bases for suffix in python.suffixes)


def SearchDirs(project_dir, python):
    """(import roots, standard-library directories, site directories of the
    ProjectPython `python`), each directory in one list only."""
    roots = ImportRoots(project_dir)
    stdlib = StdlibDirs()
    taken = {os.path.realpath(d) for d in roots + stdlib}
    sites = [d for d in SiteDirs(python.path, python.sites) if os.path.realpath(d) not in taken]
    return roots, stdlib, sites
