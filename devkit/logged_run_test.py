"""usage: logged_run_test.py COMMAND...

Plays the monitor for testing/logged_run.cpp, and reads its XML report with another's parser.
"""

import re
import socket
import subprocess
import sys
import tempfile
from pathlib import Path
from xml.etree import ElementTree

PATIENCE = 120


def run(command, folder):
    """Gives what the monitor received."""
    with socket.create_server(("127.0.0.1", 0)) as server:
        server.settimeout(PATIENCE)
        subprocess.run([*command, str(server.getsockname()[1])], cwd=folder, check=True)
        with server.accept()[0] as connection:
            return connection.makefile("rb").read()


def check_logs(folder, monitored):
    log = (folder / "log.txt").read_bytes()
    assert log == (folder / "external.txt").read_bytes()
    assert log == monitored
    lines = log.decode().split("\r\n")
    assert len(lines) == 204 and lines[-1] == ""
    assert re.fullmatch(r"\[[ \d]\d:\d\d:\d\d\] modem {12}-> AT<CR>", lines[0])


def check_report(folder):
    report = ElementTree.parse(folder / "output.xml").getroot()
    assert report.get("TestItem") == 'R&D "<1>" \xe9'
    assert (report.findtext("ErrorCount"), report.findtext("WarningCount")) == ("1", "1")
    for time in ("Start", "End"):
        assert re.fullmatch(r"\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d", report.findtext(time))
    incidents = [(i.findtext("Severity"), i.findtext("Message")) for i in report.iter("Incident")]
    assert incidents == [("Warning", "A&B<C> &amp; '\""), ("Error", "long " + "&" * 203)]


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as name:
        check_logs(Path(name), run(sys.argv[1:], name))
        check_report(Path(name))
