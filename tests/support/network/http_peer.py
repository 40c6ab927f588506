#!/usr/bin/python3
"""An HTTP or HTTPS server on loopback for the tests, on the standard library.

It prints its port on the first line of its output, serves the files of its root folder, logs the
Host field and the path of every request, and misbehaves when the path's query asks for it:
"cut=N" sends only N bytes of the body, though the header promises all, "stall" sends the header
and then nothing, and "padding=N" adds a header field of N bytes.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse
from pathlib import Path


def make_handler(options):
    root = Path(options.root).resolve()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            with open(options.log, "a") as log:
                log.write(f"{self.headers.get('Host')} {url.path}\n")
            file = (root / url.path.lstrip("/")).resolve()
            if root not in file.parents or not file.is_file():
                self.send_error(404)
                return
            body = file.read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            if "padding" in query:
                self.send_header("X-Padding", "p" * int(query["padding"][0]))
            self.end_headers()
            if "stall" in query:
                self.wfile.flush()
                time.sleep(options.stall)
                return
            if "cut" in query:
                body = body[: int(query["cut"][0])]
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERTIFICATE", "KEY"))
    parser.add_argument("--stall", type=float, default=600)
    options = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(options))
    server.daemon_threads = True
    if options.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*options.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
