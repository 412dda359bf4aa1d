#!/usr/bin/env python3
"""Loopback HTTP server of the kit tests.

Usage: fake_http_server.py FOLDER. Listens on an ephemeral port of 127.0.0.1 and writes it to
FOLDER/port. Every request is kept as FOLDER/requests/NNN.body and NNN.meta (method, path,
content type). The answer's status and body come from FOLDER/status and FOLDER/answer when they
exist (200 and "{}" otherwise). The server ends by itself after two minutes.
"""
import http.server
import os
import sys
import threading

folder = sys.argv[1]
requests = os.path.join(folder, "requests")
os.makedirs(requests, exist_ok=True)
lock = threading.Lock()
count = [0]


def setting(name, default):
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        with lock:
            base = os.path.join(requests, "%03d" % count[0])
            count[0] += 1
            with open(base + ".body.tmp", "wb") as f:
                f.write(body)
            with open(base + ".meta", "w") as f:
                f.write("%s\n%s\n%s\n" % (self.command, self.path, self.headers.get("Content-Type", "")))
            os.rename(base + ".body.tmp", base + ".body")
        status = int(setting("status", b"200"))
        answer = setting("answer", b"{}")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    do_POST = handle_any
    do_GET = handle_any

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
threading.Timer(120, server.shutdown).start()
server.serve_forever()
