"""The tour printed by `python -m velmora`."""
import subprocess
import sys

import velmora as vel
from velmora import __main__ as tour


def test_tour_runs_with_aligned_columns_and_a_steady_a():
    out = subprocess.run([sys.executable, "-m", "velmora"], capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()
    rows = tour.tour()
    assert lines[0].startswith("velmora ") and len(lines) == len(rows) + 1
    columns = {line.index(str(value), len(label)) for line, (label, value) in zip(lines[1:], rows)}
    assert len(columns) == 1  # every value starts in the same column
    assert all(line.startswith(label + " ") for line, (label, _) in zip(lines[1:], rows))
    first, last = rows[0][1], rows[-1][1]
    assert first.tolist() == last.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


def test_every_tour_line_is_code_a_user_can_paste():
    # Run as a user would, one line after another in a fresh session: the shown
    # value must be what the line gives there.
    session = {"vel": vel}
    for line, shown in tour.tour():
        try:
            value = eval(line, session)
        except SyntaxError:
            exec(line, session)
            value = session[line.split("=", 1)[0].strip()]
        assert str(value) == str(shown), line
