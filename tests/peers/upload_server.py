"""HTTPS server that takes support packages for the support-file generator's tests.

Listens on 127.0.0.1 on a free port with TLS (the given certificate and key), prints "PORT <n>" once it
listens and ends when its standard input closes. Every POST body is stored whole in <folder>/<n>.zip and its request headers in
<folder>/<n>.headers. The answer depends on the sender's address (header X-Sender-Email): 403 when it
starts with "blocked", 422 when it starts with "refused", 500 when it starts with "fail", else 200.
Bodies larger than 64 MiB are refused with 413.
Usage: upload_server.py <folder> <certificate> <key>
"""
import http.server
import os
import sys
import threading

import http_peer

LIMIT = 64 * 1024 * 1024
counter = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global counter
        length = int(self.headers.get("Content-Length", "0"))
        if length > LIMIT:
            self.answer(413)
            return
        body = self.rfile.read(length)
        with lock:
            counter += 1
            number = counter
        folder = self.server.folder
        with open(os.path.join(folder, "%d.headers" % number), "w") as f:
            for name, value in self.headers.items():
                f.write("%s: %s\n" % (name, value))
        with open(os.path.join(folder, "%d.zip" % number), "wb") as f:
            f.write(body)
        sender = self.headers.get("X-Sender-Email", "")
        for prefix, status in (("blocked", 403), ("refused", 422), ("fail", 500)):
            if sender.startswith(prefix):
                self.answer(status)
                return
        self.answer(200)

    def answer(self, status):
        self.send_response(status)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


def main():
    http_peer.serve(Handler, sys.argv[2], sys.argv[3], folder=sys.argv[1])


if __name__ == "__main__":
    main()
