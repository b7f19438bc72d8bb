"""Stand-in for the IDE's MIME type table."""

kPythonMimeType = 'text/x-python'
kAnalyzableMimeTypes = frozenset([kPythonMimeType, 'text/x-python-interface'])


_kBySuffix = {".py": kPythonMimeType, ".pyw": kPythonMimeType, ".pyi": 'text/x-python-interface'}


class CFileAttribMgr:
    """The IDE's file attribute manager: probable mime types by file suffix."""

    def GetMultipleProbableMimeTypes(self, loc_dict):
        for loc in loc_dict:
            suffix = "." + loc.fUrl.rpartition(".")[2] if "." in loc.fUrl else ""
            loc_dict[loc] = _kBySuffix.get(suffix, "text/plain")
