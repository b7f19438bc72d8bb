"""Stand-in for the IDE's call helpers."""


def CallIgnoringExceptions(func, *args, **kwargs):
    try:
        return func(*args, **kwargs)
    except Exception:
        return None
