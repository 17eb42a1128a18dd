#!/usr/bin/env python3
"""One GET request in FastCGI (version 1, request 1, role responder, the
connection not kept) to the responder listening on a Unix socket, as a web
server passes it; prints the standard output of the answer.

usage: fastcgi_get.py SOCKET DOCUMENT_URI
"""

import socket
import struct
import sys

VERSION = 1
REQUEST_ID = 1
RESPONDER = 1
BEGIN_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT = 1, 3, 4, 5, 6
HEADER_SIZE = 8
TIMEOUT = 120   # a sanitizer build on a loaded machine


def record(kind, content):
    return struct.pack(">BBHHBx", VERSION, kind, REQUEST_ID, len(content), 0) + content


def pair(name, value):
    # Names and values below 128 bytes: one length byte each.
    return bytes([len(name), len(value)]) + name + value


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    params = (pair(b"REQUEST_METHOD", b"GET") + pair(b"DOCUMENT_URI", sys.argv[2].encode()) +
              pair(b"QUERY_STRING", b""))
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(TIMEOUT)
        connection.connect(sys.argv[1])
        connection.sendall(record(BEGIN_REQUEST, struct.pack(">HB5x", RESPONDER, 0)) + record(PARAMS, params) +
                           record(PARAMS, b"") + record(STDIN, b""))
        answer = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            answer += chunk
    output = b""
    at = 0
    while at + HEADER_SIZE <= len(answer):
        _, kind, _, length, padding = struct.unpack(">BBHHB", answer[at:at + 7])
        if kind == STDOUT:
            output += answer[at + HEADER_SIZE:at + HEADER_SIZE + length]
        elif kind == END_REQUEST:
            break
        at += HEADER_SIZE + length + padding
    sys.stdout.write(output.decode("utf-8", "replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
