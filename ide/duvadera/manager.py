"""The IDE's analysis manager and analysis factory, as far as the analysis
modules ask them about locations.

CAnalysisFactory answers from directories on disk, in two import worlds.
The project's own code (files below a search directory) finds a module in
the search directories first, then in the standard library, then in the
site-packages directories; the library's stubs and sources (files below a
standard-library or site-packages directory, and what the engine asks
without an importing file: builtins, typing, types) find theirs in the
library alone, so that a project module named like a library module never
changes the library. A module the interpreter has before any directory is
searched (one it builds in or freezes, as sys, math and os, or imports
while it starts, as encodings) is the library's in both worlds. A file
belongs to the most specific directory that holds it (typeshed's stubs lie
inside a site-packages directory).

A module's files come from the first place that has it, as Python's import
finds it: one search or site-packages directory, or the standard library's
directories together (its sources and the stubs that describe them); a
project package of a library name takes its own files. The first location
of a module is its primary one: a source before its stub, which answers for
the names only it declares; in a site-packages directory a stub-only
NAME-stubs package and a package's own .pyi files come before its sources.
Modules are files NAME.py and NAME.pyi and packages NAME/__init__.py(i); a
directory without an __init__ file is a namespace package when no module or
package of its name is found anywhere (its location is the __init__.py it
lacks, so that its modules are its names); its portions in several
directories join, in its names and in the imports relative to it. Answers
are sorted, so that they are the same from run to run.
"""
import os

from duvadera import prefs
from tarvbase import location
from tarvbase.disposable import CDisposable
from tarvbase.locationdata import CLocationDataCache

_kSuffixes = (".py", ".pyi")
_kInitFiles = tuple("__init__" + s for s in _kSuffixes)
_kStubPackageSuffix = "-stubs"
_kUnset, _kDeleted, _kUnlisted = object(), object(), object()
_kFile, _kDir = "file", "dir"
# What kind of directory a file lies below.
kSearchDir, kStdlibDir, kSiteDir = "search", "stdlib", "site"


class CPyConfig:
    """The configured interpreter: its version and its built-in names (a
    frozenset, or None when unknown)."""

    def __init__(self, version_triple, builtins_set=None):
        self.version_triple = version_triple
        self.builtins_set = builtins_set


class CBuiltinModRecord:
    """What FindBuiltinMod answers: the builtins module's location and name."""

    def __init__(self, loc, local_name):
        self.fLocation = loc
        self.fLocalName = local_name


class CModFileCache(CDisposable):
    """The factory's module-file cache: "suspend" while it waits for remote
    file data, "unsuspend" when it goes on."""

    def __init__(self):
        super().__init__(("suspend", "unsuspend"))


class _DirGroup:
    """Directories that import searches as one place, and their kind."""

    def __init__(self, dirs, kind):
        self.dirs = dirs
        self.kind = kind


def _IsText(name):
    """Whether a name the file system gave is UTF-8 (holds no surrogates)."""
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def _Prefix(d):
    return d if d.endswith(os.sep) else d + os.sep


class CAnalysisFactory(CDisposable):
    """Answers questions about locations from a list of directories;
    `before_path` tells whether the interpreter has a dotted module name
    before it searches any directory (default: none). With `keep_answers`
    the disk is taken as it was when first asked, until import resolution
    is said to have changed or the directories change (a run of the main
    job: a start asks the same names for file after file); else it is
    asked each time."""

    def __init__(self, search_dirs=(), stdlib_dirs=(), site_dirs=(), version_triple=(3, 11, 0),
                 builtins_name="builtins", typing_name="typing", before_path=None,
                 keep_answers=False):
        super().__init__(("import-resolution-changed",))
        self._fBeforePath = before_path
        self._fKeepAnswers = keep_answers
        self.fSearchDirs = [os.path.abspath(d) for d in search_dirs]
        self.fStdlibDirs = [os.path.abspath(d) for d in stdlib_dirs]
        self.fSitePackagesDirs = [os.path.abspath(d) for d in site_dirs]
        self.fPyConfig = CPyConfig(version_triple)
        self.fBuiltinsName = builtins_name
        self.fTypingName = typing_name
        self._fModFileCache = CModFileCache()
        # With keep_answers, GetAllLocsForName's answers by name and where
        # it is asked from (the importing directory for a relative name, the
        # import world for another), and the directory listings they were
        # found in, for the directories of _fFoundFor.
        self._fFound, self._fListings, self._fFoundFor = {}, {}, None

    def GetModFileCache(self):
        """The module-file cache, whose "suspend" and "unsuspend" tell
        when module files wait for remote data."""
        return self._fModFileCache

    # -- changes ----------------------------------------------------------
    def SetSearchDirs(self, search_dirs):
        """Changes where modules are found and tells every listener."""
        self.fSearchDirs = [os.path.abspath(d) for d in search_dirs]
        self.NotifyImportResolutionChanged()

    def NotifyImportResolutionChanged(self):
        self._fFound.clear()
        self._fListings.clear()
        self.emit("import-resolution-changed")

    # -- directories --------------------------------------------------------
    def _Roots(self):
        """(directory, kind) of every directory, search directories first."""
        return ([(d, kSearchDir) for d in self.fSearchDirs]
                + [(d, kStdlibDir) for d in self.fStdlibDirs]
                + [(d, kSiteDir) for d in self.fSitePackagesDirs])

    def _RootOf(self, path, is_dir=False):
        """(directory, kind) of the most specific directory holding `path`
        (with `is_dir`, also the directory itself); (None, None) when none
        does. Of equal directories the first listed counts."""
        best, best_kind = None, None
        for d, kind in self._Roots():
            if path.startswith(_Prefix(d)) or (is_dir and path == d):
                if best is None or len(d) > len(best):
                    best, best_kind = d, kind
        return best, best_kind

    def _Groups(self, library_only=False):
        """The places import searches, in order: each search and
        site-packages directory alone, the standard library's together; the
        library's alone with `library_only` (a factory given no library
        directories has the search directories stand for it)."""
        groups, seen = [], set()
        no_library = not self.fStdlibDirs and not self.fSitePackagesDirs
        rows = ([] if library_only and not no_library
                else [([d], kSearchDir) for d in self.fSearchDirs])
        rows += [(self.fStdlibDirs, kStdlibDir)]
        rows += [([d], kSiteDir) for d in self.fSitePackagesDirs]
        for dirs, kind in rows:
            dirs = [d for d in dirs if d not in seen]
            seen.update(dirs)
            if dirs:
                groups.append(_DirGroup(dirs, kind))
        return groups

    def _GroupsFrom(self, path, parts=()):
        """The places the imports of a file in the directory `path` search
        for the module `parts`: the library's alone for a library directory,
        for no directory and for a module the interpreter has before any
        directory is searched (or one inside such a package)."""
        return self._Groups(library_only=self._InLibrary(path) or self._IsBeforePath(parts))

    def _InLibrary(self, path):
        """Whether the imports of a file in the directory `path` (None: of
        no file) are the library's."""
        return path is None or self._RootOf(path, is_dir=True)[1] in (kStdlibDir, kSiteDir)

    def _IsBeforePath(self, parts):
        if self._fBeforePath is None:
            return False
        return any(self._fBeforePath(".".join(parts[:n])) for n in range(1, len(parts) + 1))

    def _PackageDirs(self, d):
        """The directories the modules of the package in directory `d` are
        found in (its __path__): `d` for a regular package, every portion
        of a namespace package that `d` is a portion of, in import order."""
        if any(self._Is(os.path.join(d, name), _kFile) for name in _kInitFiles):
            return [d]
        name = self._ImportName(os.path.join(d, _kInitFiles[0]))
        if name is None:
            return [d]
        portions = [os.path.dirname(loc.GetLocalPath())
                    for loc in self._FindModule(self._GroupsFrom(d), name.split("."))]
        return portions if d in portions else [d]

    # -- modules ----------------------------------------------------------
    def _FindModule(self, groups, parts, within=None, stub_packages=True):
        """The files of a module in the first group of directories that has
        any, primary first (with `within`, a path, in the group holding that
        path, when the module has files there); without any, the namespace
        package portions of the directories of that name (each the location
        of the __init__.py it lacks)."""
        found, _, portions = self._Search(groups, parts, within, stub_packages)
        return [location.CreateFromName(path) for path in found or portions]

    def _Search(self, groups, parts, within, stub_packages):
        """(files, the group that has them, namespace portions) of a module
        for _FindModule. Without `within`, a dotted name is searched as
        Python finds a submodule, level by level on its package's __path__:
        only in the group of its package when that is a regular package (the
        same name's files and portions elsewhere are not the package's), and
        nowhere when the package is not found."""
        if len(parts) > 1 and within is None:
            package, home, package_portions = self._Search(groups, parts[:-1], None,
                                                           stub_packages)
            if package:
                groups = [home]
            elif not package_portions:
                return [], None, []
        found, home, portions = [], None, []
        for group in groups:
            files = []
            for d in group.dirs:
                base = os.path.join(d, *parts)
                for module, suffixes in self._Bases(d, base, parts, group.kind, stub_packages):
                    files.extend(self._FilesOf(module, suffixes))
                if not files and not found and self._Is(base, _kDir):
                    portions.append(os.path.join(base, "__init__.py"))
            if files and within is not None and within in files:
                return files, group, portions
            if files and not found:
                found, home = files, group
                if within is None:
                    break
        return found, home, portions

    @staticmethod
    def _Bases(d, base, parts, kind, stub_packages):
        """(path without a suffix, suffixes) of the files a module may have
        in directory `d` (`base` its path there), in order: in a
        site-packages directory the stubs of a NAME-stubs package (unless
        `stub_packages` is false, as for a relative name), then the stubs,
        then the sources."""
        if kind != kSiteDir:
            return [(base, _kSuffixes)]
        bases = []
        if parts and stub_packages:
            bases.append((os.path.join(d, parts[0] + _kStubPackageSuffix, *parts[1:]), (".pyi",)))
        return bases + [(base, (".pyi",)), (base, (".py",))]

    def _FilesOf(self, base, suffixes):
        """The files of the module whose path without a suffix is `base`:
        a package's __init__ files, in the order of `suffixes`, or else the
        module files. As Python's import does, a package hides a module
        file of its name in the same directory."""
        parent, leaf = os.path.split(base)
        above = self._Listing(parent)
        inits = []
        if above is None or above.get(leaf) is _kDir:
            inits = [path for path in (os.path.join(base, "__init__" + s) for s in suffixes)
                     if self._Is(path, _kFile)]
        if inits:
            return inits
        if above is None:
            return inits + [base + s for s in suffixes if os.path.isfile(base + s)]
        return inits + [base + s for s in suffixes if above.get(leaf + s) is _kFile]

    def _Is(self, path, kind):
        """Whether `path` is a regular file (`kind` _kFile) or a directory
        (_kDir), links followed."""
        d, name = os.path.split(path)
        listing = self._Listing(d)
        if listing is None:
            return (os.path.isfile if kind is _kFile else os.path.isdir)(path)
        return listing.get(name) is kind

    def _Listing(self, d):
        """{entry: _kFile, _kDir or None} of the directory `d` (links
        followed), with keep_answers made once; None where each path is
        asked alone: without keep_answers, for a directory that can be
        searched but not read, and while a listing fails otherwise (too many
        open files, an I/O error: it is tried again when next asked). Only a
        directory that is not there is kept as empty."""
        if not self._fKeepAnswers:
            return None
        listing = self._fListings.get(d)
        if listing is None:
            listing = {}
            try:
                with os.scandir(d) as entries:
                    for entry in entries:
                        try:
                            listing[entry.name] = (_kFile if entry.is_file() else
                                                   _kDir if entry.is_dir() else None)
                        except OSError:
                            pass
            except PermissionError:
                listing = _kUnlisted
            except (FileNotFoundError, NotADirectoryError, ValueError):
                listing = {}
            except OSError:
                return None
            self._fListings[d] = listing
        return None if listing is _kUnlisted else listing

    def GetAllLocsForName(self, name, relative_to=None, include_dirs=False, is_pyi=False):
        """The locations of a dotted module name, primary first, as the
        imports of a file in the directory `relative_to` find it (None: as
        the library's do). Leading dots make it relative to that directory:
        one dot that directory, each further dot one up; dots alone name that
        package's __init__; in a namespace package the names relative to
        it are searched in all its portions."""
        if not name:
            return []
        path = self._PathOf(relative_to)
        if not self._fKeepAnswers:
            return self._LocsForName(name, path)
        dirs = (self.fSearchDirs, self.fStdlibDirs, self.fSitePackagesDirs)
        if dirs != self._fFoundFor:
            self._fFound.clear()
            self._fListings.clear()
            self._fFoundFor = tuple(list(d) for d in dirs)
        key = (name, path if name.startswith(".") else self._InLibrary(path))
        found = self._fFound.get(key)
        if found is None:
            found = self._fFound[key] = self._LocsForName(name, path)
        return list(found)

    def _LocsForName(self, name, path):
        if name.startswith("."):
            if path is None:
                return []
            rest = name.lstrip(".")
            base = path
            for _ in range(len(name) - len(rest) - 1):
                base = os.path.dirname(base)
            parts = rest.split(".") if rest else []
            groups = [_DirGroup([d], self._RootOf(d, is_dir=True)[1] or kSearchDir)
                      for d in (self._PackageDirs(base) if parts else [base])]
            return self._FindModule(groups, parts, stub_packages=False)
        parts = name.split(".")
        return self._FindModule(self._GroupsFrom(path, parts), parts)

    def _GetFullModuleName(self, loc):
        """The dotted module name of a file, as GetImportNameForLocation gives it."""
        return self.GetImportNameForLocation(loc)

    def LocationsForSameModule(self, a, b):
        """Whether two locations are files of the same module (a module's
        source and stub files)."""
        return b in self._LocsOfModuleOf(a) or a in self._LocsOfModuleOf(b)

    def _FindPrimaryLocsForNames(self, names, dirloc, flag):
        """The primary location of each module name, None when unknown, as
        the imports of a file in `dirloc` find it."""
        out = []
        for name in names:
            locs = self.GetAllLocsForName(name, dirloc)
            out.append(locs[0] if locs else None)
        return out

    def FindBuiltinMod(self):
        locs = self.GetAllLocsForName(self.fBuiltinsName)
        if not locs:
            return None
        return CBuiltinModRecord(locs[0], self.fBuiltinsName)

    def GetTypingLocations(self):
        return self.GetAllLocsForName(self.fTypingName)

    def _PathOf(self, loc):
        return loc.GetLocalPath() if loc is not None and loc.IsLocalFile() else None

    def _KindOf(self, loc):
        path = self._PathOf(loc)
        return self._RootOf(path)[1] if path is not None else None

    def IsStdlibModule(self, loc):
        return self._KindOf(loc) == kStdlibDir

    def IsSitePackagesModule(self, loc):
        return self._KindOf(loc) == kSiteDir

    def GetImportNameForLocation(self, loc):
        path = self._PathOf(loc)
        return self._ImportName(path) if path is not None else None

    def _ImportName(self, path):
        """The dotted module name of a file path, from the most specific
        directory that holds it (a NAME-stubs package's files are NAME's)."""
        d = self._RootOf(path)[0]
        if d is None:
            return None
        stem, ext = os.path.splitext(os.path.relpath(path, d))
        if ext not in _kSuffixes:
            return None
        parts = stem.split(os.sep)
        if parts[-1] == "__init__":
            parts.pop()
        if parts and parts[0].endswith(_kStubPackageSuffix) and parts[0] != _kStubPackageSuffix:
            parts[0] = parts[0][:-len(_kStubPackageSuffix)]
        return ".".join(parts) or None

    def _LocsOfModuleOf(self, loc):
        """The files of the module a file belongs to: those of its own
        group of directories, so that a file the import does not reach (a
        library file a project package shadows) is not taken for a part of
        the module that shadows it."""
        name = self.GetImportNameForLocation(loc)
        if name is None:
            return []
        return self._FindModule(self._Groups(), name.split("."), within=self._PathOf(loc))

    def GetPrimaryLocation(self, loc):
        locs = self._LocsOfModuleOf(loc)
        return locs[0] if locs else None

    def GetSecondaryLocations(self, primary_loc):
        return [loc for loc in self._LocsOfModuleOf(primary_loc) if loc is not primary_loc]

    def ListAllModuleNamesInDir(self, dir_loc):
        """(set of module names, names of packages) of the package in a
        directory (of all its portions for a namespace package, each name
        once); nothing of a directory that cannot be listed, and no name
        that is not UTF-8 (the engine keeps names as text)."""
        path = self._PathOf(dir_loc)
        modules, packages = set(), []
        for d in self._PackageDirs(path) if path is not None else []:
            try:
                entries = sorted(os.listdir(d))
            except (OSError, ValueError):
                entries = []
            for entry in entries:
                if not _IsText(entry):
                    continue
                full = os.path.join(d, entry)
                stem, ext = os.path.splitext(entry)
                if os.path.isfile(full) and ext in _kSuffixes:
                    modules.add(stem)
                elif (os.path.isdir(full) and entry.isidentifier() and entry != "__pycache__"
                      and entry not in packages):
                    packages.append(entry)  # a regular or a namespace package
        return modules, packages


class CAnalysisManager:
    """Holds what the analysis modules reach through the registry."""

    def __init__(self, factory=None):
        self.fAnalysisFactory = factory
        self.fLocCache = None
        self.fInferenceCore = None
        self.fInfoCache = None
        self.fAnalysisDb = None
        # The statement analyzers (the IDE builds them; the stub one a
        # CPGenAnalyzerImpl), and the factory's interpreter configuration.
        self.fLogicalAnalyzer = None
        self._fPyiLogicalAnalyzer = _kUnset
        # The idle scan scheduler (None until the IDE starts one) and the
        # name of the scan that every file gets first.
        self.fScanScheduler = None
        # No helper process: every scan runs in this one.
        self.fHelperProcessProxy = None
        self._fHelperProcessSupport = None
        self.fScopeTextCache = None
        self._fAnalyses = {}
        self.fPrimaryScanName = "primary"
        self.fDerivedScanName = "derived"
        self.fLocationDataCache = CLocationDataCache()
        self.fPyConfig = getattr(factory, "fPyConfig", None)
        # The preferences the analysis modules read, by key.
        self.fPrefMgr = {prefs.kAnalyzeFunctionCalls: True}

    @property
    def fPyiLogicalAnalyzer(self):
        """The stub-file analyzer: a parser of the configured version, made on
        first use unless one (or None) was set."""
        if self._fPyiLogicalAnalyzer is _kDeleted:
            raise AttributeError("'CAnalysisManager' object has no attribute 'fPyiLogicalAnalyzer'")
        if self._fPyiLogicalAnalyzer is _kUnset:
            analyzer = None
            if self.fPyConfig is not None:
                from duvadera import treeinspect
                analyzer = treeinspect.CPGenAnalyzerImpl(tuple(self.fPyConfig.version_triple[:2]))
            self._fPyiLogicalAnalyzer = analyzer
        return self._fPyiLogicalAnalyzer

    @fPyiLogicalAnalyzer.setter
    def fPyiLogicalAnalyzer(self, analyzer):
        self._fPyiLogicalAnalyzer = analyzer

    @fPyiLogicalAnalyzer.deleter
    def fPyiLogicalAnalyzer(self):
        self._fPyiLogicalAnalyzer = _kDeleted

    def GetHelperProcessSupport(self):
        """The helper-process support, None when every scan runs in this
        process."""
        return self._fHelperProcessSupport

    def RegisterAnalysis(self, ana):
        """Makes ana the open analysis object of its location."""
        self._fAnalyses[ana.fLocation] = ana

    def GetAnalysis(self, loc, create=True):
        """The open analysis object of a location, or None."""
        return self._fAnalyses.get(loc)

    def SetScanOrders(self, scan_queue):
        """Gives the primary and the derived scan their own single queues:
        scan names of equal order would share one. `scan_queue` is the queue
        or the scheduler that holds it."""
        scan_queue.SetScansToOrder({self.fPrimaryScanName: 0, self.fDerivedScanName: 1})
