#!/usr/bin/python3
"""Writes seed sessions for the NBD server's fuzz target: the client's side of whole
connections (handshake flags, options, transmission requests)."""
import os
import struct
import sys

IHAVEOPT = 0x49484156454F5054
REQ = 0x25609513


def opt(code, data=b""):
    return struct.pack(">QII", IHAVEOPT, code, len(data)) + data


def go(name=b"BRINDLE"):
    return opt(7, struct.pack(">I", len(name)) + name + struct.pack(">H", 0))


def req(cmd, offset, length, payload=b"", handle=1):
    return struct.pack(">IHHQQI", REQ, 0, cmd, handle, offset, length) + payload


flags = struct.pack(">I", 3)
seeds = {
    "list_abort": flags + opt(3) + opt(2),
    "info_go_read": flags + opt(6, struct.pack(">I", 0) + b"\0\0") + go() + req(0, 0, 512) + req(2, 0, 0),
    "export_name_write": flags + opt(1, b"BRINDLE") + req(1, 1024, 512, b"\x41" * 512) + req(3, 0, 0) + req(2, 0, 0),
    "unknown_export": flags + go(b"OTHER") + go(b"") + req(0, 512 * 1008, 512),
    "bad_requests": flags + go() + req(0, 2**63, 512) + req(0, 0, 2**31) + req(1, 516000, 1000, b"\0" * 1000)
                    + req(9, 0, 0) + req(1, 0, 512 * 3, b"\x55" * 1536),
    "short_option": flags + struct.pack(">QII", IHAVEOPT, 7, 2) + b"\0\0",
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
