"""A WebSocket peer that breaks the rules on purpose, on plain sockets.

Prints "PORT <n>" once listening. The request path picks what it does after
(or instead of) the opening handshake:
  /goodutf8-split  text "ok" + U+4F60 split across two fragments
  /badutf8-split   text whose UTF-8 goes bad in the second fragment
  /toobig-one      one frame announcing 16 MiB + 1 bytes
  /toobig-frags    seventeen 1 MiB fragments of one message
  /rsv             a text frame with RSV1 set
  /opcode          a frame with the reserved opcode 3
  /close-hang      a close frame, then silence with the socket held open
  /noread          answers the handshake and never reads again
  /mute            reads but never answers, not even pings ("PING <path>")
  /no101           answers the upgrade with 200 OK
  /silent          never answers the upgrade
  /masks           at the client's close, prints "MASKS <data frames> <distinct masking keys>"
  /close-<code>    a close frame with that code (any 16-bit number) and the reason "why"
Afterwards it reads the client's frames and prints "CLOSE <path> <code>" for
its close frame, or "EOF <path>" when the connection ends without one.
"""
import base64
import hashlib
import socket
import struct
import sys
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MIB = 1024 * 1024


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def frame(opcode, payload=b"", fin=True, rsv=0, length=None):
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | (rsv << 4) | opcode])
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk or len(data) > 65536:
            raise EOFError
        data += chunk
    lines = data.split(b"\r\n")
    path = lines[0].split(b" ")[1].decode()
    key = ""
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip().decode()
    return path, key


def read_client_frames(conn, path):
    """Reads until the client's close frame; reports its code."""
    masks = []
    while True:
        b0, b1 = read_exact(conn, 2)
        opcode = b0 & 0x0F
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", read_exact(conn, 2))[0]
        elif n == 127:
            n = struct.unpack("!Q", read_exact(conn, 8))[0]
        mask = read_exact(conn, 4) if b1 & 0x80 else b"\0\0\0\0"
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(read_exact(conn, n)))
        if opcode in (1, 2):
            masks.append(mask)
        if opcode == 9:
            say("PING %s" % path)
        if opcode == 8:
            code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 1005
            if path == "/masks":
                say("MASKS %d %d" % (len(masks), len(set(masks))))
            say("CLOSE %s %d" % (path, code))
            return


def serve(conn):
    path = "?"
    try:
        path, key = read_request(conn)
        if path == "/silent":
            time.sleep(60)
            return
        if path == "/no101":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            time.sleep(1)
            return
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
        try:
            if path == "/goodutf8-split":
                conn.sendall(frame(1, b"ok\xe4\xbd", fin=False) + frame(0, b"\xa0"))
            elif path == "/badutf8-split":
                conn.sendall(frame(1, b"ok\xe4\xbd", fin=False) + frame(0, b"\x41"))
            elif path == "/toobig-one":
                conn.sendall(frame(2, length=16 * MIB + 1))
                conn.sendall(b"\0" * (64 * 1024))
            elif path == "/toobig-frags":
                for i in range(17):
                    conn.sendall(frame(2 if i == 0 else 0, b"\0" * MIB, fin=(i == 16)))
            elif path == "/rsv":
                conn.sendall(frame(1, b"hello", rsv=4))
            elif path == "/opcode":
                conn.sendall(frame(3, b"hello"))
            elif path == "/close-hang":
                conn.sendall(frame(8, struct.pack("!H", 1000)))
            elif path.startswith("/close-") and path[7:].isdigit():
                conn.sendall(frame(8, struct.pack("!H", int(path[7:])) + b"why"))
            elif path == "/noread":
                time.sleep(60)
                return
        except OSError:
            pass
        read_client_frames(conn, path)
        if path == "/close-hang":
            time.sleep(30)
    except (EOFError, OSError):
        say("EOF %s" % path)
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    say("PORT %d" % listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
