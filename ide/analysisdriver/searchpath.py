"""Where imports are searched: the import roots of the project's files (DIR,
and when DIR is a package also the directory above its topmost package),
the standard library with its typeshed stubs, and the installed packages of
the Python the driver runs under (the site directories on its sys.path and
the directories their .pth files name, as the site module adds them;
nothing of a .pth file is run); and the modules that interpreter has
before any directory is searched: those it builds in or freezes, and those
it imports while it starts."""
import _imp
import importlib.machinery
import os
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


def SiteDirs(path=None, known=None):
    """The site directories (default the interpreter's) among the entries of
    `path` (default sys.path), in its order, each followed by the
    directories its .pth files name; each directory once, however it is
    reached (links included)."""
    known = _KnownSiteDirs() if known is None else {os.path.abspath(d) for d in known}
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

    for entry in sys.path if path is None else path:
        if entry and os.path.abspath(entry) in known and add(os.path.abspath(entry)):
            for named in _PthDirs(dirs[-1]):
                add(named)
    return dirs


def _KnownSiteDirs():
    found = set()
    try:
        found.update(os.path.abspath(d) for d in site.getsitepackages())
    except AttributeError:
        pass  # a virtual environment's old site module
    if site.ENABLE_USER_SITE:
        found.add(os.path.abspath(site.getusersitepackages()))
    return found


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


def IsBuiltinOrFrozen(name):
    """Whether the interpreter builds in or freezes the dotted module name:
    its built-in and frozen importers come before the path, so no file of
    that name is ever imported in its place."""
    return name in sys.builtin_module_names or _imp.is_frozen(name)


# Prints the names sys.modules holds once the interpreter has started.
_kListModules = ("import sys; names = '\\n'.join(list(sys.modules)); "
                 "sys.stdout.buffer.write(names.encode('utf-8', 'replace'))")


def StartupModules():
    """The dotted names of the modules the interpreter the driver runs under
    holds after a bare start, with the start-up options that decide what
    its site module imports: encodings and the codecs of its streams, site,
    what .pth files and sitecustomize import. A program's directory joins
    the path only after these are imported, so no file of the project is
    imported in their place. `__main__` is the program itself. Asked of the
    interpreter, as its .pth files and environment are now; with a warning,
    none when it cannot be asked."""
    flags = sys.flags
    options = [option for option, on in (("-I", flags.isolated), ("-E", flags.ignore_environment),
                                          ("-s", flags.no_user_site), ("-S", flags.no_site))
               if on]
    options += ["-X", "utf8=%d" % flags.utf8_mode]
    if flags.dev_mode:
        options += ["-X", "dev"]
    try:
        proc = subprocess.run([sys.executable] + options + ["-c", _kListModules],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except (OSError, ValueError, subprocess.SubprocessError) as exc:
        Warn("cannot ask %s which modules it imports while it starts (%s); the project's "
             "modules of their names are taken for them" % (sys.executable or "Python", exc))
        return frozenset()
    if proc.returncode != 0:
        Warn("cannot ask %s which modules it imports while it starts (exit status %d); the "
             "project's modules of their names are taken for them"
             % (sys.executable, proc.returncode))
        return frozenset()
    names = set(proc.stdout.decode("utf-8", "replace").split("\n"))
    return frozenset(names - {"__main__", ""})


def BeforeThePath():
    """Whether the interpreter has a dotted module name before any directory
    of the path is searched: built in, frozen, or imported while it starts
    (one start of the interpreter asked, at this call)."""
    started = StartupModules()
    return lambda name: name in started or IsBuiltinOrFrozen(name)


def LoadsFromAFile(name, stub_path):
    """Whether the interpreter loads the module `name`, which has no Python
    source, from a file (an extension module, whose __file__ names it): not
    one it builds in, and an extension of that name beside the module's stub
    or, for the standard library's, on the interpreter's path below the
    library (lib-dynload)."""
    if name in sys.builtin_module_names:
        return False
    parts = name.split(".")
    bases = [os.path.join(os.path.dirname(stub_path), parts[-1])]
    bases += [os.path.join(d, *parts) for d in sys.path
              if d and os.path.abspath(d).startswith(kStdlibSourceDir + os.sep)]
    return any(os.path.isfile(base + suffix) for base in bases
               for suffix in importlib.machinery.EXTENSION_SUFFIXES)


def SearchDirs(project_dir):
    """(import roots, standard-library directories, site directories), each
    directory in one list only."""
    roots = ImportRoots(project_dir)
    stdlib = StdlibDirs()
    taken = {os.path.realpath(d) for d in roots + stdlib}
    sites = [d for d in SiteDirs() if os.path.realpath(d) not in taken]
    return roots, stdlib, sites
