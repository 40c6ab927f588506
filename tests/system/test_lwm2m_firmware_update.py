"""A server updates the module through the Firmware Update object: it writes the URI of a package
on an HTTP server, waits for Downloaded, executes Update and reads the result after the restart."""

import subprocess

import pytest

from test_fota import make_package
from test_fota_http import NOTE, flipped, start_http_server
from test_lwm2m_agents import configure, relay  # noqa: F401
from test_lwm2m_xml_objects import serve_through
from waiting import wait_until


@pytest.mark.slow
def test_a_server_updates_the_module_by_an_http_uri(new_module, relay, tmp_path):
    ask = serve_through(relay)

    def read(path):
        """Nothing while the module is away, as it is during the restart."""
        try:
            return ask("get", path)
        except subprocess.SubprocessError:
            return None

    def write_uri(uri):
        return ask("put", "/5/0/1", "-t", "0", "-e", uri)

    (tmp_path / "www").mkdir()
    (tmp_path / "note.txt").write_bytes(NOTE)
    package = make_package(tmp_path, {"phases": [
        {"agent": "files", "entries": [{"directory": "/mod/fota/", "name": "note.txt", "content": "note.txt"}]}]})
    (tmp_path / "www/package.bin").write_bytes(package)
    (tmp_path / "www/damaged.bin").write_bytes(flipped(package, 500))
    server, port = start_http_server(tmp_path)
    try:
        module = new_module()
        configure(module, f"coap://127.0.0.1:{relay.port}")
        module.start()
        module.wait_for_trace(r"Client status REGISTERED")
        assert read("/5/0/3") == b"0" and read("/5/0/5") == b"0"

        assert write_uri(f"http://127.0.0.1:{port}/damaged.bin") == b""
        wait_until(lambda: read("/5/0/5") == b"5", "the integrity failure")
        assert read("/5/0/3") == b"0"

        assert write_uri(f"http://127.0.0.1:{port}/package.bin") == b""
        assert read("/5/0/3") == b"1", "downloading"
        wait_until(lambda: read("/5/0/3") == b"2", "downloaded")
        assert read("/5/0/5") == b"0"
        assert ask("post", "/5/0/2") == b""
        assert read("/5/0/3") == b"3", "updating"

        # The file appears before the update has written its content.
        note = module.efs / "mod/fota/note.txt"
        wait_until(lambda: note.exists() and note.read_bytes() == NOTE, "the update's file")
        wait_until(lambda: read("/5/0/5") == b"1", "the result after the restart")
        assert read("/5/0/3") == b"0"
        assert (module.efs / "FOTA_LWM2M_CAR").exists() and (module.efs / "FOTA_SUCCESS").exists()
    finally:
        server.stop()
