#!/usr/bin/python3
"""A hostile FTP device on 127.0.0.1 for the memory benchmark of bench/attacks.

    hostile_peer.py MODE
    hostile_peer.py claiming-zip PATH

Prints "LISTENING <port>" once it listens, serves one connection after the other until killed.
claiming-zip writes an image whose one entry holds nothing and declares 100 GB, then exits.
Modes:
  endless-reply      the greeting never ends: "220-" lines without end
  long-reply         a greeting of 1001 lines
  preliminary-chain  every command is answered with "150" replies without end
  endless-list-line  LIST data is one line that never ends
  list-100k          LIST data of 100,000 entries
  trickle-list       LIST data one byte a second
  list-1m            LIST data of 1,000,000 entries, the most a listing may hold
  list-1m-long       LIST data of 1,000,000 entries of 256 bytes each, close to both bounds at once
  endless-list       LIST data of entries without end
  endless-list-long  LIST data of entries without end, each line 256 bytes with a long name
"""

import socket
import struct
import sys
import threading
import time

LOOPBACK = "127.0.0.1"


def send_forever(conn, chunk):
    try:
        while True:
            conn.sendall(chunk)
    except OSError:
        pass


def list_lines(count):
    line = b"-rw-r--r--   1 owner    group        2048 Jan 01 12:00 recipe%06d.dat\r\n"
    return b"".join(line % i for i in range(count))


def send_entries(conn, line_bytes, count=None):
    """Listing lines of line_bytes bytes each (line end included), numbered; count of them, or without
    end until the peer stops it."""
    prefix = b"-rw-r--r--   1 owner    group        2048 Jan 01 12:00 "
    padding = b"n" * (line_bytes - len(prefix) - len(b"000000000.dat\r\n"))
    number = 0
    try:
        while count is None or number < count:
            conn.sendall(b"".join(prefix + padding + b"%09d.dat\r\n" % (number + i) for i in range(1000)))
            number += 1000
    except OSError:
        pass


def data_connection(port_argument):
    numbers = [int(n) for n in port_argument.split(",")]
    host = ".".join(str(n) for n in numbers[:4])
    if not host.startswith("127."):
        raise OSError("data connections go to loopback only")
    return socket.create_connection((host, numbers[4] * 256 + numbers[5]), timeout=10)


def send_listing(mode, data):
    if mode == "endless-list-line":
        send_forever(data, b"x" * 65536)
    elif mode == "list-100k":
        data.sendall(list_lines(100000))
    elif mode == "list-1m":
        # The window takes the entries as fast as it logs them, which takes longer than the usual 10 s.
        data.settimeout(300)
        data.sendall(list_lines(1000000))
    elif mode == "list-1m-long":
        data.settimeout(300)
        send_entries(data, 256, 1000000)
    elif mode == "endless-list":
        send_entries(data, 76)
    elif mode == "endless-list-long":
        send_entries(data, 256)
    elif mode == "trickle-list":
        for byte in list_lines(100):
            data.sendall(bytes([byte]))
            time.sleep(1)


def serve(conn, mode):
    with conn:
        if mode == "endless-reply":
            conn.sendall(b"220-hostile\r\n")
            send_forever(conn, b"220-more of the same\r\n" * 1000)
            return
        if mode == "long-reply":
            conn.sendall(b"220-first\r\n" + b"220-more\r\n" * 1000 + b"220 end\r\n")
        else:
            conn.sendall(b"220-hostile\r\n220 ready\r\n")
        reader = conn.makefile("rb")
        port_argument = None
        for line in reader:
            command = line.strip().decode("latin-1")
            verb, _, argument = command.partition(" ")
            verb = verb.upper()
            if mode == "preliminary-chain":
                send_forever(conn, b"150 still working\r\n" * 100)
                return
            if verb == "USER":
                conn.sendall(b"230 logged in\r\n")
            elif verb == "SYST":
                conn.sendall(b"215 UNIX Type: L8\r\n")
            elif verb == "PORT":
                port_argument = argument
                conn.sendall(b"200 PORT ok\r\n")
            elif verb == "LIST" and port_argument:
                conn.sendall(b"150 here it comes\r\n")
                try:
                    with data_connection(port_argument) as data:
                        send_listing(mode, data)
                    conn.sendall(b"226 done\r\n")
                except OSError:
                    return
            else:
                conn.sendall(b"200 ok\r\n")


def write_claiming_zip(path, declared=100 * 10**9):
    """A ZIP64 archive of one deflated entry that holds no data but declares `declared` bytes."""
    name = b"huge.dat"
    nothing = b"\x03\x00"
    common = struct.pack("<HHHHHIIIHH", 45, 0, 8, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF, len(name), 20)
    zip64 = struct.pack("<HHQQ", 1, 16, declared, len(nothing))
    local = b"PK\x03\x04" + common + name + zip64 + nothing
    central = b"PK\x01\x02" + struct.pack("<H", 45) + common + struct.pack("<HHHII", 0, 0, 0, 0, 0) + name + zip64
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local), 0)
    with open(path, "wb") as image:
        image.write(local + central + end)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "claiming-zip":
        write_claiming_zip(sys.argv[2])
        return 0
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    mode = sys.argv[1]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((LOOPBACK, 0))
    server.listen(4)
    print("LISTENING %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
