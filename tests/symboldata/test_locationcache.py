"""CLocationCache: what it asks the analysis factory, what it keeps, and when it forgets."""
import collections
import sys

import pytest

import duvadera.symboldata as sd
import symboldata_probe as probe
from duvadera.manager import CAnalysisManager, CBuiltinModRecord, CPyConfig
from tarvbase.disposable import CDisposable
from tarvbase.location import CResourceLocation, CreateFromUrl


class CountingFactory(CDisposable):
    """Answers from fixed tables and counts every question."""

    def __init__(self, version=(3, 11, 0)):
        super().__init__(("import-resolution-changed",))
        self.calls = collections.Counter()
        self.builtin = CBuiltinModRecord(CreateFromUrl("file:/std/builtins.pyi"), "builtins")
        self.locs_for_name = {"builtins": [CreateFromUrl("file:/std/builtins.py")],
                              "types": [CreateFromUrl("file:/std/types.py"), CreateFromUrl("file:/std/types.pyi")],
                              "pkg": [CreateFromUrl("file:/p/pkg/__init__.py")]}
        self.typing = [CreateFromUrl("file:/std/typing.py"), CreateFromUrl("file:/std/typing.pyi"),
                       CreateFromUrl("file:/x/typing.pyi")]
        self.stdlib = {CreateFromUrl("file:/std/os.py")}
        self.site = {CreateFromUrl("file:/site/six.py")}
        self.import_names = {}
        self.primary = {}
        self.secondary = {}
        self.dir_names = ({"a", "__init__"}, ["b"])
        self.fPyConfig = CPyConfig(version)

    def _count(self, name):
        self.calls[name] += 1

    def FindBuiltinMod(self):
        self._count("FindBuiltinMod")
        return self.builtin

    def GetAllLocsForName(self, name, relative_to, include_dirs):
        assert (relative_to, include_dirs) == (None, False)
        self._count("GetAllLocsForName:" + name)
        return list(self.locs_for_name.get(name, []))

    def GetTypingLocations(self):
        self._count("GetTypingLocations")
        return list(self.typing)

    def IsStdlibModule(self, loc):
        self._count("IsStdlibModule")
        return loc in self.stdlib

    def IsSitePackagesModule(self, loc):
        self._count("IsSitePackagesModule")
        return loc in self.site

    def GetImportNameForLocation(self, loc):
        self._count("GetImportNameForLocation")
        return self.import_names.get(loc)

    def GetPrimaryLocation(self, loc):
        self._count("GetPrimaryLocation")
        return self.primary.get(loc)

    def GetSecondaryLocations(self, primary_loc):
        self._count("GetSecondaryLocations")
        return self.secondary.get(primary_loc, ())

    def ListAllModuleNamesInDir(self, dir_loc):
        self._count("ListAllModuleNamesInDir:" + dir_loc.fUrl)
        return self.dir_names


@pytest.fixture
def factory():
    return CountingFactory()


@pytest.fixture
def cache(factory):
    c = sd.CLocationCache(CAnalysisManager(factory))
    yield c
    c.destroy()


def test_new_cache_fields(cache, factory):
    assert probe.cache_field(cache, "fAnalysisFactory") is factory
    for name in ("_fBuiltinLoc", "_fAllTypingLocs", "_fPyiTypingLocs", "fNoneSingleResolved"):
        assert probe.cache_field(cache, name) is None
    assert cache._fPrimaryLocationCache == {} and cache.fAllStringSingleResolveds == set()
    assert cache._fPythonVersionTriple is None and cache.fBytesSingleResolved is None
    assert not hasattr(cache, "_fIsStdlibModuleCache") and not hasattr(cache, "fAnalysisFactory")
    with pytest.raises(AttributeError):
        cache._fPrimaryLocationCache = {}
    with pytest.raises(TypeError):
        sd.CLocationCache()


def test_builtins_group(cache, factory):
    builtin = factory.builtin.fLocation
    assert cache.GetBuiltinLoc() is builtin and cache._NonInlineGetBuiltinLoc() is builtin
    assert probe.inline_builtin_loc(cache) is builtin
    assert probe.cache_field(cache, "_fAllBuiltinLocs") == {builtin, factory.locs_for_name["builtins"][0]}
    assert cache.IsBuiltinLoc(factory.locs_for_name["builtins"][0]) and not cache.IsBuiltinLoc(CResourceLocation("x"))
    assert factory.calls["FindBuiltinMod"] == 1 and factory.calls["GetAllLocsForName:builtins"] == 1


def test_unknown_builtins_are_asked_again(cache, factory):
    factory.builtin = None
    assert cache.GetBuiltinLoc() is None and probe.inline_builtin_loc(cache) is None
    assert cache.IsBuiltinLoc(CResourceLocation("x")) is False
    assert cache.GetBuiltinTypeInstanceSingleResolved("int") is None
    assert cache.FetchSingleResolveds() is False and cache.fStrSingleResolved is None
    assert factory.calls["FindBuiltinMod"] == 5


def test_types_and_typing_groups(cache, factory):
    assert cache.GetTypesLoc() is factory.locs_for_name["types"][0]
    assert cache.IsTypesLoc(factory.locs_for_name["types"][1])
    assert cache.GetTypingLoc() is factory.typing[0]
    assert cache.IsTypingLoc(factory.typing[2]) and not cache.IsTypingPyiLoc(factory.typing[0])
    assert cache.IsTypingPyiLoc(factory.typing[1]) and cache.GetTypingPyiLoc() in factory.typing[1:]
    assert probe.cache_field(cache, "_fPyiTypingLocs") == set(factory.typing[1:])
    assert factory.calls["GetTypingLocations"] == 1 and factory.calls["GetAllLocsForName:types"] == 1


def test_empty_typing_answer(cache, factory):
    factory.typing = []
    assert cache.GetTypingLoc() is None and cache.GetTypingPyiLoc() is None
    assert cache.IsTypingLoc(CResourceLocation("t")) is False and cache.IsTypingPyiLoc(CResourceLocation("t")) is False
    assert factory.calls["GetTypingLocations"] == 4
    factory.typing = [CreateFromUrl("file:/t.py")]
    assert cache.GetTypingPyiLoc() is None  # a typing location without stubs


@pytest.mark.parametrize("url, pyi", [("file:/a/b.pyi", True), ("file:/a/b.PYI", False), ("file:/a/b.py", False)])
def test_pyi_location(cache, url, pyi):
    loc = CResourceLocation(url)
    assert cache.IsPyiLocation(loc) is pyi and cache.IsPyiLocation(loc) is pyi


def test_per_location_answers_are_asked_once(cache, factory):
    six, os_loc, mine = CreateFromUrl("file:/site/six.py"), CreateFromUrl("file:/std/os.py"), CreateFromUrl("file:/p/a.py")
    for _ in range(3):
        assert cache.IsSitePackagesModule(six) and cache.IsStdlibModule(os_loc) and not cache.IsStdlibModule(mine)
    assert factory.calls["IsStdlibModule"] == 2 and factory.calls["IsSitePackagesModule"] == 1
    assert probe.cache_slot(cache, "IsStdlibModule", os_loc) is True


@pytest.mark.parametrize("url, wanted, stdlib_asked", [
    ("file:/p/a.py", True, 1), ("file:/p/a.pyi", False, 0), ("file:/std/builtins.py", False, 0),
    ("file:/std/os.py", False, 1), ("file:/site/six.py", False, 1),
])
def test_want_derived_info(cache, factory, url, wanted, stdlib_asked):
    assert cache.WantDerivedInfo(CreateFromUrl(url)) is wanted
    assert factory.calls["IsStdlibModule"] == stdlib_asked


@pytest.mark.parametrize("version, major", [((3, 11, 0), 3), ((2, 7, 18), 2), (None, 0)])
def test_python_version(factory, version, major):
    factory.fPyConfig.version_triple = version
    c = sd.CLocationCache(CAnalysisManager(factory))
    assert c.GetPythonVersionTriple() == version and c.GetPythonMajorVersion() == major
    assert probe.cache_slot(c, "GetPythonMajorVersion") == major
    c.destroy()


def test_python_version_failures(cache, factory):
    factory.fPyConfig.version_triple = [3, 11]
    with pytest.raises(TypeError, match="Expected tuple, got list"):
        cache.GetPythonVersionTriple()
    assert cache._fPythonVersionTriple is None
    factory.fPyConfig.version_triple = ("3",)
    with pytest.raises(TypeError):
        cache.GetPythonMajorVersion()


def test_import_names_and_primary_locations(cache, factory):
    a = CreateFromUrl("file:/p/a.py")
    assert cache.GetImportNameForLoc(a) is None and cache.GetImportNameForLoc(a) is None
    assert factory.calls["GetImportNameForLocation"] == 2 and cache._fImportNameForLoc == {a: None}
    factory.import_names[a] = "a"
    assert cache.GetImportNameForLoc(a) == "a" and cache.GetImportNameForLoc(a) == "a"
    assert factory.calls["GetImportNameForLocation"] == 3
    assert cache.GetPrimaryLocForImportName("nothing") is None and cache._fPrimaryLocForImportName == {}
    assert cache.GetPrimaryLocForImportName("pkg") is factory.locs_for_name["pkg"][0]
    assert cache.GetPrimaryLocForImportName("pkg") is factory.locs_for_name["pkg"][0]
    assert factory.calls["GetAllLocsForName:pkg"] == 1


def test_primary_and_secondary_locations(cache, factory):
    a, b, p = CreateFromUrl("file:/p/a.py"), CreateFromUrl("file:/p/b.py"), CreateFromUrl("file:/p/p.py")
    assert cache.ArePrimaryLocsEquivalent(a, b)  # both unknown
    factory.primary.update({a: p, b: CResourceLocation("file:/p/p.py")})
    cache.Clear()
    assert cache.GetPrimaryLocation(a) is p and not cache.ArePrimaryLocsEquivalent(a, b)
    factory.secondary[p] = (a, b)
    first = cache.GetSecondaryLocations(p)
    assert first == [a, b] and cache.GetSecondaryLocations(p) is first
    assert factory.calls["GetSecondaryLocations"] == 1
    assert cache.GetSecondaryLocations(a) == [] and cache.GetSecondaryLocations(a) == []
    assert factory.calls["GetSecondaryLocations"] == 2


@pytest.mark.parametrize("url, names", [
    ("file:/p/pkg/__init__.py", ["a", "b"]), ("file:/p/pkg/__init__.pyi", ["a", "b"]),
    ("file:/p/pkg/__init__.so", ["a", "b"]), ("file:/p/pkg/__main__.py", []), ("file:/p/pkg/mod.py", []),
    ("file:/p/pkg.d/__init__", []), ("__init__.py", []),
])
def test_import_names_in_package(cache, factory, url, names):
    loc = CResourceLocation(url)
    got = cache.GetImportNamesInPackage(loc)
    assert sorted(got) == names and cache.GetImportNamesInPackage(loc) is got
    listed = sum(n for k, n in factory.calls.items() if k.startswith("ListAllModuleNamesInDir"))
    assert listed == (1 if names else 0)


def test_implicit_package_info(cache, factory, monkeypatch):
    import duvadera
    made = []
    module = type(sys)("duvadera.scoperecord")
    module.CreateImplicitPackageInfo = lambda loc, names: made.append((loc, sorted(names))) or ("record", loc)
    monkeypatch.setitem(sys.modules, "duvadera.scoperecord", module)
    monkeypatch.setattr(duvadera, "scoperecord", module, raising=False)
    init = CResourceLocation("file:/p/pkg/__init__.py")
    record = cache.GetImplicitPackageInfo(init)
    assert record == ("record", init) and cache.GetImplicitPackageInfo(init) is record
    assert made == [(init, ["a", "b"])]
    plain = CResourceLocation("file:/p/mod.py")
    assert cache.GetImplicitPackageInfo(plain) is None and plain not in cache._fImplicitPackageInfoCache


def test_list_names_answer_must_be_a_pair(cache, factory):
    factory.dir_names = ({"a"},)
    with pytest.raises(ValueError, match="not enough values to unpack"):
        cache.GetImportNamesInPackage(CResourceLocation("file:/p/pkg/__init__.py"))


def test_builtin_type_records(cache, factory):
    rec = cache.GetBuiltinTypeInstanceSingleResolved("int")
    assert rec.ibytes == b":tint|0|:" and rec.loc is factory.builtin.fLocation and rec.scope_name == ""
    assert cache.GetBuiltinTypeInstanceSingleResolved(b"int") is rec
    assert cache.GetBuiltinTypeInstanceSingleResolved("int|0|") is rec
    assert probe.cache_slot(cache, "GetBuiltinTypeInstanceSingleResolved", "int") is rec
    assert cache.GetBuiltinTypeInstanceSingleResolved("str") is not cache.fStrSingleResolved


@pytest.mark.parametrize("version, anystr_scope, basestring", [
    ((3, 11, 0), "TypeVar|0|['AnyStr',bytes,str]", None), ((2, 7, 0), "TypeVar|0|['AnyStr',str,unicode]", True),
    (None, "TypeVar|0|['AnyStr',bytes,str]", None),
])
def test_ready_made_records(factory, version, anystr_scope, basestring):
    factory.fPyConfig.version_triple = version
    cache = sd.CLocationCache(CAnalysisManager(factory))
    assert cache.FetchSingleResolveds() is True
    builtins = factory.builtin.fLocation
    assert (cache.fBytesSingleResolved.ibytes, cache.fStrSingleResolved.ibytes,
            cache.fUnicodeSingleResolved.ibytes, cache.fNoneSingleResolved.ibytes) == (
        b":tbytes|0|:", b":tstr|0|:", b":tunicode|0|:", b":tNone|0|:")
    assert cache.fAllStringSingleResolveds == {cache.fBytesSingleResolved, cache.fStrSingleResolved,
                                               cache.fUnicodeSingleResolved}
    anystr = cache.fAnyStrSingleResolved
    assert anystr.ibytes is sd.kInstancePrefix and anystr.scope_name == anystr_scope
    assert anystr.loc is factory.typing[0] and cache.fStrSingleResolved.loc is builtins
    if basestring:
        assert cache.fBaseStringSingleResolved.scope_name == "basestring|0|"
    else:
        assert cache.fBaseStringSingleResolved is None
    cache.destroy()


def test_records_built_before_the_version_is_known_stay(factory):
    factory.fPyConfig.version_triple = None
    cache = sd.CLocationCache(CAnalysisManager(factory))
    cache.FetchSingleResolveds()
    anystr = cache.fAnyStrSingleResolved
    factory.fPyConfig.version_triple = (2, 7, 0)
    assert cache.FetchSingleResolveds() and cache.fAnyStrSingleResolved is anystr
    assert cache.fBaseStringSingleResolved is not None  # asked again while it is None
    cache.destroy()


def test_clear_forgets_everything_and_keeps_the_containers(cache, factory):
    factory.import_names[CreateFromUrl("file:/p/a.py")] = "a"
    cache.GetImportNameForLoc(CreateFromUrl("file:/p/a.py"))
    cache.FetchSingleResolveds()
    cache.GetPythonVersionTriple()
    names, strings = cache._fImportNameForLoc, cache.fAllStringSingleResolveds
    old_str = cache.fStrSingleResolved
    factory.builtin = CBuiltinModRecord(CreateFromUrl("file:/std2/builtins.pyi"), "builtins")
    cache.Clear()
    assert names == {} and cache._fImportNameForLoc is names and strings == set()
    assert cache.fAllStringSingleResolveds is strings and cache._fPythonVersionTriple is None
    for name in ("fBytesSingleResolved", "fStrSingleResolved", "fUnicodeSingleResolved", "fAnyStrSingleResolved",
                 "fBaseStringSingleResolved", "fNoneSingleResolved"):
        assert getattr(cache, name) is None, name
    assert probe.cache_field(cache, "_fBuiltinLoc") is None
    cache.FetchSingleResolveds()
    assert cache.fStrSingleResolved is not old_str
    assert cache.fNoneSingleResolved.loc is factory.builtin.fLocation  # no stale builtins location


def test_signal_clears_until_destroyed(cache, factory):
    cache.GetTypingLoc()
    factory.emit("import-resolution-changed")
    assert probe.cache_field(cache, "_fTypingLoc") is None
    cache.GetTypingLoc()
    assert factory.calls["GetTypingLocations"] == 2
    assert probe.cache_slot(cache, "destroyed") is False
    cache.destroy()
    assert cache.destroyed()
    cache.GetTypingLoc()
    factory.emit("import-resolution-changed", 1, 2)  # no longer connected: nothing is cleared
    assert probe.cache_field(cache, "_fTypingLoc") is factory.typing[0]


def test_table_calls_and_clear_slot(cache, factory):
    assert probe.cache_slot(cache, "IsTypingLoc", factory.typing[0]) is True
    assert probe.cache_slot(cache, "FetchSingleResolveds") is True
    assert probe.cache_slot(cache, "Clear") is None and cache.fStrSingleResolved is None


def test_factory_errors_pass_through(cache, factory):
    def broken(*args):
        raise KeyError("factory")

    factory.IsStdlibModule = broken
    with pytest.raises(KeyError):
        cache.IsStdlibModule(CResourceLocation("x"))
    assert cache.IsStdlibModule.__self__ is cache
    with pytest.raises(TypeError):
        cache.IsPyiLocation([])  # unhashable


def test_directory_factory(env):
    cache = env.cache
    assert cache.GetBuiltinLoc() == env.loc("std/builtins.pyi")
    assert cache.GetTypingLoc() == env.loc("std/typing.py") and cache.GetTypingPyiLoc() == env.loc("std/typing.pyi")
    init = env.loc("proj/pkg/__init__.py")
    assert sorted(cache.GetImportNamesInPackage(init)) == ["mod", "stub", "sub"]
    assert cache.GetImportNameForLoc(env.loc("proj/pkg/mod.py")) == "pkg.mod"
    assert cache.IsStdlibModule(env.loc("std/os/__init__.py")) and cache.IsSitePackagesModule(env.loc("site/six.py"))
    assert cache.GetPrimaryLocation(init) is init and cache.ArePrimaryLocsEquivalent(init, init)
    env.factory.SetSearchDirs([])
    assert cache.GetImportNameForLoc(env.loc("proj/pkg/mod.py")) is None
