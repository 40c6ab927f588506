#!/usr/bin/python3
"""A DNS server on loopback for the tests, on dnslib: it answers A and AAAA questions for the
names it is given, on 127.0.0.1 and ::1 at one port, which it prints on its first line."""
import argparse
import os
import socket
import sys
import time

from dnslib import AAAA, QTYPE, RR, A
from dnslib.server import BaseResolver, DNSServer, UDPServer

from loopback import free_udp_port


class UDPServer6(UDPServer):
    address_family = socket.AF_INET6


class Names(BaseResolver):
    def __init__(self, entries):
        self.entries = entries  # name -> (ipv4, ipv6)

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).rstrip(".")
        ipv4, ipv6 = self.entries.get(name, (None, None))
        if request.q.qtype == QTYPE.A and ipv4:
            reply.add_answer(RR(request.q.qname, QTYPE.A, rdata=A(ipv4), ttl=60))
        elif request.q.qtype == QTYPE.AAAA and ipv6:
            reply.add_answer(RR(request.q.qname, QTYPE.AAAA, rdata=AAAA(ipv6), ttl=60))
        return reply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("entries", nargs="+", help="NAME=IPV4,IPV6 (either may be empty)")
    options = parser.parse_args()
    entries = {}
    for entry in options.entries:
        name, addresses = entry.split("=")
        ipv4, ipv6 = addresses.split(",")
        entries[name] = (ipv4 or None, ipv6 or None)

    port = free_udp_port()
    resolver = Names(entries)
    servers = [DNSServer(resolver, port=port, address="127.0.0.1"),
               DNSServer(resolver, port=port, address="::1", server=UDPServer6)]
    for server in servers:
        server.start_thread()
    print(port, flush=True)
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    while all(server.isAlive() for server in servers):
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(main())
