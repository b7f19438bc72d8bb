"""The IDE's GUI manager, as far as the analysis modules follow it: the
active document and the documents shown, with a signal when the active
document changes."""
from tarvbase.disposable import CDisposable


class CGuiManager(CDisposable):
    def __init__(self):
        super().__init__(("active-document-changed",))
        self.fActiveDocument = None
        self.fDocuments = []  # (document, location, visible, is_help)

    def GetActiveDocument(self):
        return self.fActiveDocument

    def GetDocuments(self, visible_only=True, include_help=False):
        """The locations of the open documents (only the visible ones by
        default; help documents only when asked)."""
        return [loc for _, loc, visible, is_help in self.fDocuments
                if (visible or not visible_only) and (include_help or not is_help)]

    def ShowDocuments(self, active, documents):
        """Sets the active document and the open ones, then emits
        "active-document-changed". `documents` holds (document, location,
        visible, is_help) records."""
        self.fActiveDocument = active
        self.fDocuments = list(documents)
        self.emit("active-document-changed", self, active)
