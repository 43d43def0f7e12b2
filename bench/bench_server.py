"""orq-server's CPU per request and per stream message, each beside a baseline of the same run.

- GET /api/nodes/5 (a flight board of the simulator) beside GET of a 404 (/api/none) on the same server,
  in turns (A B A B), on one keep-alive connection each.
- The same two requests once every 20 ms, slower than the server takes pictures (every 15 ms at most), so
  that each request for the node pays a picture and the building of its answer.
- One and then 16 stream clients at 50 Hz (/api/stream?hz=50), each beside a bare Beast WebSocket echo
  (bench_ws_echo) sent messages of the stream's mean size, in turns. With one client each message costs a
  picture of the vehicle of its own; with 16 the picture and its delta are shared.

The CPU is that of the serving thread (the program's main thread: /proc/PID/task/PID/schedstat,
nanoseconds on the CPU), so the client's own work is not counted. Each figure is the median of the ratios
of its rounds.
Usage: bench_server.py BUILD_DIR"""
import base64
import http.client
import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROUNDS = 15
REQUESTS = 300
GOAL = 3.0
STREAM_ROUNDS = 5
POLL_ROUNDS = 3
POLL_REQUESTS = 100
POLL_PAUSE = 0.02
STREAM_SECONDS = 1.0
STREAM_CLIENTS = (1, 16)


def cpu_ns(pid):
    """Nanoseconds the process's main thread has run."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as stat:
        return int(stat.read().split()[0])


def block(pid, connection, path, requests=REQUESTS, pause=0.0):
    """Server CPU per request over `requests` requests of path, `pause` seconds apart, in microseconds."""
    start = cpu_ns(pid)
    for _ in range(requests):
        connection.request("GET", path)
        connection.getresponse().read()
        if pause:
            time.sleep(pause)
    return (cpu_ns(pid) - start) / requests / 1000


class WebSocket:
    """The least client of RFC 6455 the figures need: text frames, masked on the way out."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            self.pending += self._recv()
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"no WebSocket on {path}: {head[:80]!r}")

    def _recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise RuntimeError("connection closed")
        return data

    def _take(self, n):
        while len(self.pending) < n:
            self.pending += self._recv()
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def receive(self):
        """The payload of the next data frame (control frames are skipped)."""
        while True:
            first, second = self._take(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._take(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._take(8))[0]
            payload = self._take(length)
            if first & 0x0F in (1, 2):
                return payload

    def send(self, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else struct.pack("!BH", 0x80 | 126, n) if n < 65536
                                else struct.pack("!BQ", 0x80 | 127, n))
        key = (mask * (n // 4 + 1))[:n]
        masked = (int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")).to_bytes(n, "big")
        self.sock.sendall(head + mask + masked)

    def close(self):
        self.sock.close()


def stream_block(pid, port, clients):
    """Server CPU per stream message with `clients` clients at 50 Hz over STREAM_SECONDS, in microseconds,
    the mean message size in bytes and the number of messages."""
    sockets = [WebSocket(port, "/api/stream?hz=50") for _ in range(clients)]
    for ws in sockets:
        ws.receive()   # the whole picture: the deltas are what a client is sent from then on
    start = cpu_ns(pid)
    sizes = []
    end = time.monotonic() + STREAM_SECONDS
    while time.monotonic() < end:
        for ws in sockets:
            sizes.append(len(ws.receive()))
    spent = cpu_ns(pid) - start
    for ws in sockets:
        ws.close()
    return spent / len(sizes) / 1000, statistics.mean(sizes), len(sizes)


def echo_block(pid, ws, size, count):
    """CPU of the echo's thread per message of size bytes, over count messages, in microseconds."""
    payload = b"x" * size
    start = cpu_ns(pid)
    for _ in range(count):
        ws.send(payload)
        ws.receive()
    return (cpu_ns(pid) - start) / count / 1000


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    with tempfile.TemporaryDirectory() as folder:
        line = os.path.join(folder, "line")
        sim = subprocess.Popen([os.path.join(build, "tools", "orq-sim"), "--fb", "5", "--gs", "6", "--link", line],
                               stdout=subprocess.DEVNULL)
        server = None
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(line) and time.monotonic() < deadline:
                time.sleep(0.02)
            server = subprocess.Popen([os.path.join(build, "tools", "orq-server"), "--listen", "127.0.0.1:0", line],
                                      stdout=subprocess.PIPE, text=True)
            port = None
            for text in server.stdout:
                found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", text)
                if found:
                    port = int(found.group(1))
                    break
            node = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            missing = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            while time.monotonic() < deadline:
                node.request("GET", "/api/nodes/5")
                answer = node.getresponse()
                body = answer.read()
                if answer.status == 200 and len(body) > 5000:
                    break
                time.sleep(0.05)
            ratios, measured, baseline = [], [], []
            for _ in range(ROUNDS):
                a = block(server.pid, node, "/api/nodes/5")
                b = block(server.pid, missing, "/api/none")
                measured.append(a)
                baseline.append(b)
                ratios.append(a / b)
            ratio = statistics.median(ratios)
            base = statistics.median(baseline)
            verdict = "PASS" if ratio <= GOAL else "MISS"
            print(f"FIGURE|r3.4|orq-server GET /api/nodes/5 vs GET of a 404, server CPU per request ({len(body)} bytes)|"
                  f"{base * ratio:.4g}|us|{base:.4g}|{ratio:.3g}x|<= {GOAL}x|{verdict}", flush=True)

            # A client polling slower than pictures are taken: each request pays a picture and the
            # building of its answer (the 404 beside it, at the same pace, pays the server's timers too).
            ratios, baseline = [], []
            for _ in range(POLL_ROUNDS):
                a = block(server.pid, node, "/api/nodes/5", POLL_REQUESTS, POLL_PAUSE)
                b = block(server.pid, missing, "/api/none", POLL_REQUESTS, POLL_PAUSE)
                baseline.append(b)
                ratios.append(a / b)
            ratio = statistics.median(ratios)
            base = statistics.median(baseline)
            print(f"FIGURE|r3.4|orq-server GET /api/nodes/5 every {POLL_PAUSE * 1000:.0f} ms (a new picture each) vs a 404"
                  f" at that pace, server CPU per request|{base * ratio:.4g}|us|{base:.4g}|{ratio:.3g}x|-|info", flush=True)

            echo = subprocess.Popen([os.path.join(build, "bench", "bench_ws_echo")], stdout=subprocess.PIPE, text=True)
            try:
                echo_port = int(echo.stdout.readline().split()[1])
                echo_ws = WebSocket(echo_port, "/")
                runs = {clients: {"measured": [], "baseline": [], "ratios": [], "sizes": []} for clients in STREAM_CLIENTS}
                for _ in range(STREAM_ROUNDS):
                    for clients, run in runs.items():
                        a, size, count = stream_block(server.pid, port, clients)
                        b = echo_block(echo.pid, echo_ws, int(size), min(count, 200))
                        run["measured"].append(a)
                        run["baseline"].append(b)
                        run["sizes"].append(size)
                        run["ratios"].append(a / b)
                echo_ws.close()
            finally:
                # Ends by itself once its client closes; not when a turn failed before that.
                if echo.poll() is None:
                    echo.terminate()
                echo.wait(timeout=30)
            for clients, run in runs.items():
                print(f"FIGURE|r3.4|orq-server stream, {clients} client(s) at 50 Hz, server CPU per message "
                      f"({statistics.mean(run['sizes']):.0f} bytes) vs a Beast echo of that size|"
                      f"{statistics.median(run['measured']):.4g}|us|{statistics.median(run['baseline']):.4g}|"
                      f"{statistics.median(run['ratios']):.3g}x|-|info", flush=True)
        finally:
            if server is not None:
                server.terminate()
                server.wait(timeout=30)
            sim.terminate()
            sim.wait(timeout=30)


if __name__ == "__main__":
    main()
