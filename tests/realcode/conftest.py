"""Prints the right-answers suite's recall after its results, ending with
what it could not check (gathered from every worker's reports)."""


def pytest_terminal_summary(terminalreporter):
    lines, unchecked = [], []
    for status in ("passed", "failed"):
        for report in terminalreporter.stats.get(status, []):
            properties = dict(getattr(report, "user_properties", ()))
            lines += properties.get("right answers", [])
            unchecked += properties.get("not checked", [])
    if not lines:
        return
    terminalreporter.section("right answers")
    for line in sorted(lines):
        terminalreporter.write_line(line)
    if unchecked:
        files = sorted({u.rsplit(" ", 1)[0] for u in unchecked})
        terminalreporter.write_line("NOT CHECKED: %d listed positions, their line gone from %s"
                                    % (len(unchecked), ", ".join(files)))
    else:
        terminalreporter.write_line("every listed position was checked")
