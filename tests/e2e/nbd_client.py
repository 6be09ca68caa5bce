"""A small NBD client (fixed newstyle handshake, NBD_OPT_GO, READ/WRITE/FLUSH/DISC) for
tests that need to choose exactly which sectors the computer writes and when."""
import socket
import struct

NBDMAGIC = 0x4e42444d41474943
IHAVEOPT = 0x49484156454F5054
REPLY_MAGIC = 0x3e889045565a9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY_MAGIC = 0x67446698
OPT_GO = 7
REP_ACK = 1
REP_INFO = 3
INFO_EXPORT = 0
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH = 0, 1, 2, 3
FLAG_READ_ONLY = 1 << 1


class NbdError(Exception):
    pass


class NbdClient:
    def __init__(self, path, export=b"BRINDLE"):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(path)
        self.handle = 0
        magic, opt_magic, flags = struct.unpack(">QQH", self._recv(18))
        if magic != NBDMAGIC or opt_magic != IHAVEOPT:
            raise NbdError("not an NBD server")
        self.sock.sendall(struct.pack(">I", 3))  # fixed newstyle, no zeroes
        data = struct.pack(">I", len(export)) + export + struct.pack(">H", 0)
        self.sock.sendall(struct.pack(">QII", IHAVEOPT, OPT_GO, len(data)) + data)
        self.size = None
        self.flags = 0
        while True:
            magic, option, rtype, length = struct.unpack(">QIII", self._recv(20))
            payload = self._recv(length)
            if magic != REPLY_MAGIC:
                raise NbdError("bad option reply")
            if rtype == REP_INFO and struct.unpack(">H", payload[:2])[0] == INFO_EXPORT:
                self.size, self.flags = struct.unpack(">QH", payload[2:12])
            elif rtype == REP_ACK:
                break
            elif rtype & 0x80000000:
                raise NbdError(f"export refused (reply {rtype:#x})")

    @property
    def read_only(self):
        return bool(self.flags & FLAG_READ_ONLY)

    def _recv(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise NbdError("connection closed")
            out += chunk
        return out

    def _request(self, cmd, offset, length, payload=b""):
        self.handle += 1
        self.sock.sendall(struct.pack(">IHHQQI", REQUEST_MAGIC, 0, cmd, self.handle, offset, length) + payload)
        magic, error, handle = struct.unpack(">IIQ", self._recv(16))
        if magic != SIMPLE_REPLY_MAGIC or handle != self.handle:
            raise NbdError("bad reply")
        return error

    def read(self, offset, length):
        error = self._request(CMD_READ, offset, length)
        if error:
            raise NbdError(f"read error {error}")
        return self._recv(length)

    def write(self, offset, data):
        """Returns the server's error number (0: written)."""
        return self._request(CMD_WRITE, offset, len(data), data)

    def flush(self):
        return self._request(CMD_FLUSH, 0, 0)

    def close(self):
        try:
            self.handle += 1
            self.sock.sendall(struct.pack(">IHHQQI", REQUEST_MAGIC, 0, CMD_DISC, self.handle, 0, 0))
        finally:
            self.sock.close()
