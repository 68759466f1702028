"""Static HTTP (or, given a certificate and key, HTTPS) server for the RSS fetcher's tests.

Serves the files of a folder on 127.0.0.1 on a free port and prints "port <n>" once it listens.
A few extra paths answer with redirections: /to-feed (to /feed.xml), /loop (to itself) and
/to-file (to a file: address).
Usage: feed_server.py <folder> [<certificate> <key>]
"""
import functools
import http.server
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    REDIRECTS = {"/to-feed": "/feed.xml", "/loop": "/loop", "/to-file": "file:///etc/passwd"}

    def do_GET(self):
        target = self.REDIRECTS.get(self.path)
        if target is None:
            return super().do_GET()
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    folder = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
    if len(sys.argv) >= 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
