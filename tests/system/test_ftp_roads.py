"""FTP servers that fail in ways beside the liar's: each download ends, and the next one runs."""

import re
import socket

import pytest

from ftp_liar import FtpLiar
from test_network_peers import (FTP_STATUS, ORDER_END, PACKAGE, order_again, order_download,
                                run_out_the_clock)
from waiting import wait_until


class Slammer(FtpLiar):
    """Takes each connection and closes it at once: the data connection's ("empty", with a 226
    after it, or "sendless", silent), or the control connection itself ("slam")."""

    def _session(self, connection):
        if self.mode == "slam":
            self.commands.append("CONNECT")
            connection.close()
            return
        super()._session(connection)

    def _transfer(self, say):
        say("150 sending")
        self._data.settimeout(self.CONNECT_PATIENCE)
        data, _ = self._data.accept()
        self.transfers += 1
        with data:
            if self.mode == "sendless":
                data.settimeout(120)
                try:
                    data.recv(1)
                except OSError:
                    pass
                say("426 transfer aborted")
                return
        say("226 done")


@pytest.mark.parametrize("mode", ["slam", "empty", "sendless"])
def test_a_server_that_closes_or_never_sends_ends_the_download_and_the_next_runs(module, mode):
    server = Slammer(PACKAGE, mode)
    honest = None
    try:
        order_download(module, server)
        assert int(run_out_the_clock(module, FTP_STATUS).group(1)) != 0
        assert "DOWNLOAD SUCCESS" not in module.boot_trace()
        run_out_the_clock(module, ORDER_END, seconds=15)
        statuses = len(re.findall(FTP_STATUS, module.boot_trace()))
        honest = FtpLiar(PACKAGE, "honest")
        order_again(module, honest)
        wait_until(lambda: len(re.findall(FTP_STATUS, module.boot_trace())) > statuses,
                   "the next download")
        assert re.findall(FTP_STATUS, module.boot_trace())[statuses] == "0"
        assert PACKAGE in module.partition("Cache_QDSP").read_bytes()
    finally:
        server.close()
        if honest:
            honest.close()
