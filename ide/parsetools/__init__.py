"""Stand-ins of the IDE's parsing tools."""
