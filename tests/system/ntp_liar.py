"""An SNTP server on 127.0.0.1 that answers every request with the fields it is told to: the time
it gives (by default the host's), its leap indicator and its stratum. It answers the request that
it was sent, so only those fields can make the module refuse it. It ends with the test."""

import socket
import struct
import threading
import time

NTP_TO_UNIX = 2208988800
FRACTIONS = 2 ** 32


class NtpLiar:
    def __init__(self, leap=0, stratum=2, unix_time=None, fraction=None):
        self.leap = leap
        self.stratum = stratum
        self.unix_time = unix_time  # None: the host's clock.
        self.fraction = fraction
        self.requests = 0
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def close(self):
        self._socket.close()

    def _transmit_time(self) -> tuple[int, int]:
        now = time.time() if self.unix_time is None else self.unix_time
        fraction = int((now % 1) * FRACTIONS) if self.fraction is None else self.fraction
        return (int(now) + NTP_TO_UNIX) % FRACTIONS, fraction

    def _serve(self):
        try:
            while True:
                request, peer = self._socket.recvfrom(512)
                if len(request) < 48:
                    continue
                self.requests += 1
                seconds, fraction = self._transmit_time()
                header = self.leap << 6 | 4 << 3 | 4  # Version 4, server mode.
                reply = (struct.pack("!BBbb", header, self.stratum, 6, -20) + bytes(8) + b"TEST"
                         + struct.pack("!II", seconds, fraction) + request[40:48]
                         + struct.pack("!IIII", seconds, fraction, seconds, fraction))
                self._socket.sendto(reply, peer)
        except OSError:
            pass
