"""Ports on loopback for the test peers and the tests that start them."""
import socket


def free_udp_port() -> int:
    """A UDP port that is free on both loopback addresses."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as ipv4:
            ipv4.bind(("127.0.0.1", 0))
            port = ipv4.getsockname()[1]
            with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as ipv6:
                try:
                    ipv6.bind(("::1", port))
                    return port
                except OSError:
                    continue
