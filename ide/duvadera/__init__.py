"""The analysis engine: its native modules and the IDE's own analysis modules."""
