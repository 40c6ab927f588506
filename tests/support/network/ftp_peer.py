#!/usr/bin/python3
"""An FTP server on loopback for the tests, on pyftpdlib.

It prints its port on the first line of its output, logs every command that it receives, can cut
the first downloads short as a broken link would, and refuses uploads beyond a quota with 552.
"""
import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def make_handlers(options):
    cuts = {"left": options.cuts}
    stalls = {"left": 1 if options.stall else 0}

    class Data(DTPHandler):
        def send(self, data):
            if not self.receive and stalls["left"] and self.tot_bytes_sent >= options.cut_after:
                # The whole server falls silent, as behind a broken link that comes back.
                stalls["left"] = 0
                time.sleep(options.stall)
            if not self.receive and cuts["left"] > 0:
                room = options.cut_after - self.tot_bytes_sent
                if room <= 0:
                    cuts["left"] -= 1
                    self.handle_close()
                    return 0
                data = data[:room]
            return super().send(data)

        def handle_close(self):
            if self.receive and not self._closed and self.tot_bytes_received > options.quota:
                self._resp = ("552 Requested file action aborted: exceeded storage allocation.",
                              logging.debug)
                self.close()
                return
            super().handle_close()

    class Control(FTPHandler):
        dtp_handler = Data
        use_sendfile = False  # Cuts happen in send().

        def process_command(self, cmd, *args, **kwargs):
            with open(options.log, "a") as log:
                log.write(cmd + "\n")
            return super().process_command(cmd, *args, **kwargs)

    authorizer = DummyAuthorizer()
    authorizer.add_user(options.user, options.password, options.root, perm="elradfmwMT")
    Control.authorizer = authorizer
    Control.passive_ports = None
    return Control


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--cuts", type=int, default=0, help="downloads to cut short")
    parser.add_argument("--cut-after", type=int, default=0, help="bytes before a cut")
    parser.add_argument("--stall", type=float, default=0,
                        help="seconds of silence in the first download, after --cut-after bytes")
    parser.add_argument("--quota", type=int, default=1 << 30, help="largest upload")
    options = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", 0), make_handlers(options))
    print(server.address[1], flush=True)
    # The test reads only the port, and may close its end.
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
