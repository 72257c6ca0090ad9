#!/usr/bin/python3
"""A real third-party FTP peer for the tests: pyftpdlib serving one folder on 127.0.0.1.

Anonymous login with read and write permissions, or with the pyftpdlib permission letters given by
--perm ("elr" refuses DELE and STOR, "el" refuses RETR, "er" refuses LIST). The banner is long and holds a line break, so pyftpdlib sends it as a multi-line
"220-" greeting; with --single-line-banner pyftpdlib greets with its own one line ("220 pyftpdlib ...
ready."), as most FTP servers do. Prints "LISTENING <port>" once the server accepts connections.
"""

import argparse
import logging
import socket
import sys
import warnings

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler
from pyftpdlib.servers import FTPServer

BANNER = ("HALVOR test peer: pyftpdlib serving a temporary folder\r\n"
          "anonymous login, active data connections from this address only")

# Linux's option, not yet named by every Python.
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


class PortAtConnectDTP(ActiveDTP):
    """pyftpdlib binds an active data connection to the control connection's address with port 0
    before it connects. Such a bind searches the whole port range for a free port, and the search
    slows down with every closed connection still in TIME_WAIT: after a few thousand small files it
    takes longer than the transfer itself. Leaving the port to connect(), as servers that pick their
    own data port do, keeps the address and costs nothing."""

    def bind(self, addr):
        if addr[1] == 0:
            self.socket.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        super().bind(addr)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="folder served as the FTP root")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--perm", default="elradfmwMT", help="pyftpdlib permission letters of anonymous")
    parser.add_argument("--single-line-banner", action="store_true", help="keep pyftpdlib's own one-line banner")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    # Write access for anonymous is what these tests want; pyftpdlib's warning about it is noise.
    warnings.filterwarnings("ignore", message="write permissions assigned to anonymous user")
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root, perm=args.perm)
    handler = FTPHandler
    handler.authorizer = authorizer
    if not args.single_line_banner:
        handler.banner = BANNER
    handler.active_dtp = PortAtConnectDTP
    # Byte-transparent names: a name that is no UTF-8 (a device in a Western code page) maps to the
    # same bytes on disk, in listings and in commands instead of being replaced by U+FFFD.
    handler.unicode_errors = "surrogateescape"
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("LISTENING %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
