"""The IDE's analysis manager and analysis factory, as far as the analysis
modules ask them about locations.

CAnalysisFactory answers from directories on disk: search directories in
order (the first location of a module is its primary one: a source before
its stub, which answers for the names only it declares), with the standard
library and site-packages directories among them. A module's files come
from the first place that has it, as Python's import finds it: one search
or site-packages directory, or the standard library's directories together
(its sources and the stubs that describe them); a project package of a
standard-library name shadows the library's files. Modules are files
NAME.py and NAME.pyi and packages NAME/__init__.py(i); a directory without
an __init__ file is a namespace package when no module or package of its
name is found anywhere (its location is the __init__.py it lacks, so that
its modules are its names; portions in several directories join). Answers
are sorted, so that they are the same from run to run.
"""
import os

from duvadera import prefs
from tarvbase import location
from tarvbase.disposable import CDisposable
from tarvbase.locationdata import CLocationDataCache

_kSuffixes = (".py", ".pyi")
_kUnset, _kDeleted = object(), object()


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


class CAnalysisFactory(CDisposable):
    """Answers questions about locations from a list of directories."""

    def __init__(self, search_dirs=(), stdlib_dirs=(), site_dirs=(), version_triple=(3, 11, 0),
                 builtins_name="builtins", typing_name="typing"):
        super().__init__(("import-resolution-changed",))
        self.fSearchDirs = [os.path.abspath(d) for d in search_dirs]
        self.fStdlibDirs = [os.path.abspath(d) for d in stdlib_dirs]
        self.fSitePackagesDirs = [os.path.abspath(d) for d in site_dirs]
        self.fPyConfig = CPyConfig(version_triple)
        self.fBuiltinsName = builtins_name
        self.fTypingName = typing_name
        self._fModFileCache = CModFileCache()

    # -- changes ----------------------------------------------------------
    def SetSearchDirs(self, search_dirs):
        """Changes where modules are found and tells every listener."""
        self.fSearchDirs = [os.path.abspath(d) for d in search_dirs]
        self.NotifyImportResolutionChanged()

    def NotifyImportResolutionChanged(self):
        self.emit("import-resolution-changed")

    # -- modules ----------------------------------------------------------
    def _AllDirs(self):
        seen, dirs = set(), []
        for d in self.fSearchDirs + self.fStdlibDirs + self.fSitePackagesDirs:
            if d not in seen:
                seen.add(d)
                dirs.append(d)
        return dirs

    def _DirGroups(self):
        """The directories as import searches them: each search and
        site-packages directory alone, the standard library's together."""
        groups, seen = [], set()
        for group in ([[d] for d in self.fSearchDirs] + [self.fStdlibDirs]
                      + [[d] for d in self.fSitePackagesDirs]):
            group = [d for d in group if d not in seen]
            seen.update(group)
            if group:
                groups.append(group)
        return groups

    def _FindModule(self, groups, parts, within=None):
        """The files of a module in the first group of directories that has
        any, primary first (with `within`, a path, in the group holding that
        path, when the module has files there); without any, the namespace
        package portions of the directories of that name (each the location
        of the __init__.py it lacks)."""
        found, portions = [], []
        for dirs in groups:
            files = []
            for d in dirs:
                base = os.path.join(d, *parts)
                files.extend(c for c in self._Candidates(base) if os.path.isfile(c))
                if not files and not found and os.path.isdir(base):
                    portions.append(os.path.join(base, "__init__.py"))
            if files and within is not None and within in files:
                found = files
                break
            if files and not found:
                found = files
                if within is None:
                    break
        return [location.CreateFromName(path) for path in found or portions]

    @staticmethod
    def _Candidates(base):
        yield from (os.path.join(base, "__init__" + s) for s in _kSuffixes)
        yield from (base + s for s in _kSuffixes)

    def GetAllLocsForName(self, name, relative_to=None, include_dirs=False, is_pyi=False):
        """The locations of a dotted module name, primary first. Leading
        dots make it relative to the directory `relative_to`: one dot that
        directory, each further dot one up; dots alone name that package's
        __init__."""
        if not name:
            return []
        if name.startswith("."):
            if relative_to is None or not relative_to.IsLocalFile():
                return []
            rest = name.lstrip(".")
            base = relative_to.GetLocalPath()
            for _ in range(len(name) - len(rest) - 1):
                base = os.path.dirname(base)
            parts = rest.split(".") if rest else []
            return self._FindModule([[base]], parts)
        return self._FindModule(self._DirGroups(), name.split("."))

    def _GetFullModuleName(self, loc):
        """The dotted module name of a file, as GetImportNameForLocation gives it."""
        return self.GetImportNameForLocation(loc)

    def LocationsForSameModule(self, a, b):
        """Whether two locations are files of the same module (a module's
        source and stub files)."""
        return b in self._LocsOfModuleOf(a)

    def _FindPrimaryLocsForNames(self, names, dirloc, flag):
        """The primary location of each module name, None when unknown; a
        name led by dots is resolved from dirloc, one directory up for each
        dot after the first."""
        out = []
        for name in names:
            if name.startswith("."):
                rest = name.lstrip(".")
                base = dirloc.GetLocalPath() if dirloc.IsLocalFile() else None
                if base is None:
                    out.append(None)
                    continue
                for _ in range(len(name) - len(rest) - 1):
                    base = os.path.dirname(base)
                found = self._FindModule([[base]], rest.split(".") if rest else [])
                out.append(found[0] if found else None)
            else:
                locs = self.GetAllLocsForName(name)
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
        return loc.GetLocalPath() if loc.IsLocalFile() else None

    def _Within(self, loc, dirs):
        path = self._PathOf(loc)
        return path is not None and any(path.startswith(d + os.sep) for d in dirs)

    def IsStdlibModule(self, loc):
        return self._Within(loc, self.fStdlibDirs)

    def IsSitePackagesModule(self, loc):
        return self._Within(loc, self.fSitePackagesDirs)

    def GetImportNameForLocation(self, loc):
        path = self._PathOf(loc)
        if path is None:
            return None
        for d in self._AllDirs():
            if path.startswith(d + os.sep):
                rel = os.path.relpath(path, d)
                stem, ext = os.path.splitext(rel)
                if ext not in _kSuffixes:
                    return None
                parts = stem.split(os.sep)
                if parts[-1] == "__init__":
                    parts.pop()
                return ".".join(parts) or None
        return None

    def _LocsOfModuleOf(self, loc):
        """The files of the module a file belongs to: those of its own
        group of directories, so that a file the import does not reach (a
        library file a project package shadows) is not taken for a part of
        the module that shadows it."""
        name = self.GetImportNameForLocation(loc)
        if name is None:
            return []
        return self._FindModule(self._DirGroups(), name.split("."), within=self._PathOf(loc))

    def GetPrimaryLocation(self, loc):
        locs = self._LocsOfModuleOf(loc)
        return locs[0] if locs else None

    def GetSecondaryLocations(self, primary_loc):
        return [loc for loc in self._LocsOfModuleOf(primary_loc) if loc is not primary_loc]

    def ListAllModuleNamesInDir(self, dir_loc):
        """(set of module names, names of packages) in a directory."""
        path = self._PathOf(dir_loc)
        modules, packages = set(), []
        if path is None or not os.path.isdir(path):
            return modules, packages
        for entry in sorted(os.listdir(path)):
            full = os.path.join(path, entry)
            stem, ext = os.path.splitext(entry)
            if os.path.isfile(full) and ext in _kSuffixes:
                modules.add(stem)
            elif os.path.isdir(full) and entry.isidentifier() and entry != "__pycache__":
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
