"""Location objects: the files and directories the IDE works with, by URL.

A location compares, hashes and orders by its URL. CreateFromUrl() gives
one shared object per URL, so that code comparing locations by identity
(primary locations) sees the same object; calling the class makes a new,
equal one.
"""
import posixpath
import threading


class CResourceLocation:
    __slots__ = ("fUrl", "fInspectTime", "__weakref__")

    def __init__(self, url):
        if not isinstance(url, str):
            raise TypeError("url must be str, not %s" % type(url).__name__)
        self.fUrl = url
        # For a location inspected asynchronously: the file time once known.
        self.fInspectTime = None

    def __eq__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl == other.fUrl

    def __ne__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl != other.fUrl

    def __lt__(self, other):
        if not isinstance(other, CResourceLocation):
            return NotImplemented
        return self.fUrl < other.fUrl

    def __hash__(self):
        return hash(self.fUrl)

    def __repr__(self):
        return "CResourceLocation(%r)" % self.fUrl

    def __reduce__(self):
        return (CResourceLocation, (self.fUrl,))

    def GetParentDir(self, flag=True):
        """The location of the directory that holds this file or directory."""
        scheme, sep, path = self.fUrl.partition(":")
        if not sep:
            scheme, path = "", self.fUrl
        parent = posixpath.dirname(path.rstrip("/")) or "/"
        return CreateFromUrl(scheme + sep + parent if sep else parent)

    def IsLocalFile(self):
        return self.fUrl.startswith("file:")

    def GetLocalPath(self):
        return self.fUrl[len("file:"):] if self.IsLocalFile() else None

    def DoesResourceExist(self):
        path = self.GetLocalPath()
        return path is not None and posixpath.exists(path)

    def GetLastModificationTime(self):
        """The file's modification time; 0.0 when it has none on the local disk."""
        path = self.GetLocalPath()
        try:
            return posixpath.getmtime(path) if path is not None else 0.0
        except OSError:
            return 0.0


class CLocalFileLocation(CResourceLocation):
    """A file on the local disk: what CreateFromUrl gives for file: URLs."""
    __slots__ = ()

    def __reduce__(self):
        return (CLocalFileLocation, (self.fUrl,))


_gByUrl = {}
_gLock = threading.Lock()
# Remote locations whose data is not available yet (IsReady false).
gNotReady = set()


def CreateFromUrl(url):
    """The one shared location object of a URL."""
    with _gLock:
        loc = _gByUrl.get(url)
        if loc is None:
            cls = CLocalFileLocation if url.startswith("file:") else CResourceLocation
            loc = _gByUrl[url] = cls(url)
        return loc


def _IsReady(loc):
    return loc not in gNotReady


CResourceLocation.IsReady = _IsReady


def GetLocalName(loc):
    """The last part of the location's URL."""
    return loc.fUrl.rstrip("/").rpartition("/")[2]


def _WaitForInspectMultiple(loc_seq, callback, force=False):
    """Inspects the locations and calls callback(aborted) from the next idle."""
    from guiutils import tgtk

    def done():
        callback(False)
        return False

    tgtk.idle_add(done)


def IsAsyncInspectLocation(loc):
    """Whether the location's data arrives asynchronously (remote files)."""
    return not loc.IsLocalFile()


def CreateFromName(path):
    """The location of a local file path."""
    return CreateFromUrl("file:" + path)
