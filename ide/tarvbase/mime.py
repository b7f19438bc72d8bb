"""Stand-in for the IDE's MIME type table."""

kPythonMimeType = 'text/x-python'
kAnalyzableMimeTypes = frozenset([kPythonMimeType, 'text/x-python-interface'])
