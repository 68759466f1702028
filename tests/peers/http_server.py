#!/usr/bin/python3
"""A static web server for the tests: serves one folder on 127.0.0.1, over HTTP or (given a certificate
and its key) HTTPS.

Prints "PORT <number>" once it listens, and ends when its standard input closes (the test ended).
--log FILE: appends the path of every GET request, one per line, to FILE (flushed at once), so that a
test can tell what was asked for. --redirect PATH=TARGET (repeatable): a GET of exactly PATH answers
302 with Location TARGET. --trickle PATH (repeatable): a GET of exactly PATH answers 200 with a length of
a megabyte and then sends one byte every half second, for as long as the client listens (a server at the
end of a line that hardly moves). --basic-auth USER:PASSWORD: every GET must carry that login (HTTP basic
authentication), else it is answered 401; the log then also notes "auth <user>" for each GET that
carried a login. File names are matched with their letter case, as on every Linux web server.
"""
import argparse
import base64
import functools
import http.server
import time

import http_peer


class Handler(http.server.SimpleHTTPRequestHandler):
    log_file = None
    redirects = {}
    trickles = set()

    basic_auth = None

    def do_GET(self):
        given = self.headers.get('Authorization', '')
        if self.log_file:
            with open(self.log_file, 'a', encoding='utf-8') as log:
                log.write(self.path + '\n')
                if given.startswith('Basic '):
                    user = base64.b64decode(given[6:]).decode('utf-8', 'replace').split(':', 1)[0]
                    log.write('auth ' + user + '\n')
        if self.basic_auth is not None and given != 'Basic ' + self.basic_auth:
            self.send_response(401)
            self.send_header('WWW-Authenticate', 'Basic realm="news"')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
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
    parser.add_argument('--basic-auth')
    args = parser.parse_args()

    if args.basic_auth:
        Handler.basic_auth = base64.b64encode(args.basic_auth.encode('utf-8')).decode('ascii')
    Handler.log_file = args.log
    Handler.redirects = dict(r.split('=', 1) for r in args.redirect)
    Handler.trickles = set(args.trickle)
    http_peer.serve(functools.partial(Handler, directory=args.root), args.cert, args.key)


if __name__ == '__main__':
    main()
