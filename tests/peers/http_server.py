#!/usr/bin/python3
"""A static web server for the tests: serves one folder on 127.0.0.1, over HTTP or (given a certificate
and its key) HTTPS.

Prints "PORT <number>" once it listens, and ends when its standard input closes (the test ended).
--log FILE: appends the path of every GET request, one per line, to FILE (flushed at once), so that a
test can tell what was asked for. File names are matched with their letter case, as on every Linux
web server.
"""
import argparse
import functools
import http.server
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    log_file = None

    def do_GET(self):
        if self.log_file:
            with open(self.log_file, 'a', encoding='utf-8') as log:
                log.write(self.path + '\n')
        return super().do_GET()

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--log')
    parser.add_argument('--cert')
    parser.add_argument('--key')
    args = parser.parse_args()

    Handler.log_file = args.log
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=args.root))
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print('PORT %d' % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == '__main__':
    main()
