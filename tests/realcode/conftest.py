"""Prints the right-answers suite's recall after its results."""
import realcode


def pytest_terminal_summary(terminalreporter):
    if realcode.RECALL:
        terminalreporter.section("right answers")
        for line in realcode.RECALL:
            terminalreporter.write_line(line)
