#!/usr/bin/python3
"""An FTP server for the tests: serves one folder to one user on 127.0.0.1.

Prints "PORT <number>" once it listens, and ends when its standard input closes (the test ended).
--no-mlsd takes the MLSD command away, as on servers that only know LIST. --tls-cert and --tls-key make
it offer explicit TLS (AUTH TLS) with that certificate. --port listens on a given port (0: any).
--log-commands writes every command it receives (passwords masked) to standard error.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class NoMlsdHandler(FTPHandler):
    proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k != 'MLSD'}


class TlsNoMlsdHandler(TLS_FTPHandler):
    proto_cmds = {k: v for k, v in TLS_FTPHandler.proto_cmds.items() if k != 'MLSD'}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--user', required=True)
    parser.add_argument('--password', required=True)
    parser.add_argument('--no-mlsd', action='store_true')
    parser.add_argument('--tls-cert', default='')
    parser.add_argument('--tls-key', default='')
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--log-commands', action='store_true')
    args = parser.parse_args()

    logging.basicConfig(level=logging.ERROR, stream=sys.stderr, format='%(message)s')
    logging.getLogger('pyftpdlib').setLevel(logging.DEBUG if args.log_commands else logging.ERROR)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm='elradfmwMT')
    if args.tls_cert:
        handler = TlsNoMlsdHandler if args.no_mlsd else TLS_FTPHandler
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key or None
    else:
        handler = NoMlsdHandler if args.no_mlsd else FTPHandler
    handler.authorizer = authorizer
    handler.use_gmt_times = True
    server = FTPServer(('127.0.0.1', args.port), handler)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print('PORT %d' % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
