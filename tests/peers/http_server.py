#!/usr/bin/python3
"""A static web server for the tests: serves one folder on 127.0.0.1, over HTTP or (given a certificate
and its key) HTTPS.

Prints "PORT <number>" once it listens, and ends when its standard input closes (the test ended).
--log FILE: appends the path of every GET request, one per line, to FILE (flushed at once), so that a
test can tell what was asked for. --redirect PATH=TARGET (repeatable): a GET of exactly PATH answers
302 with Location TARGET. --trickle PATH (repeatable): a GET of exactly PATH answers 200 with a length of
a megabyte and then sends one byte every half second, for as long as the client listens (a server at the
end of a line that hardly moves). File names are matched with their letter case, as on every Linux web
server.
"""
import argparse
import functools
import http.server
import time

import http_peer


class Handler(http.server.SimpleHTTPRequestHandler):
    log_file = None
    redirects = {}
    trickles = set()

    def do_GET(self):
        if self.log_file:
            with open(self.log_file, 'a', encoding='utf-8') as log:
                log.write(self.path + '\n')
        if self.path in self.trickles:
            self.send_response(200)
            self.send_header('Content-Length', str(1 << 20))
            self.end_headers()
            try:
                for _ in range(1 << 20):
                    self.wfile.write(b'x')
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:
                pass
            return
        target = self.redirects.get(self.path)
        if target is None:
            return super().do_GET()
        self.send_response(302)
        self.send_header('Location', target)
        self.send_header('Content-Length', '0')
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--log')
    parser.add_argument('--cert')
    parser.add_argument('--key')
    parser.add_argument('--redirect', action='append', default=[])
    parser.add_argument('--trickle', action='append', default=[])
    args = parser.parse_args()

    Handler.log_file = args.log
    Handler.redirects = dict(r.split('=', 1) for r in args.redirect)
    Handler.trickles = set(args.trickle)
    http_peer.serve(functools.partial(Handler, directory=args.root), args.cert, args.key)


if __name__ == '__main__':
    main()
