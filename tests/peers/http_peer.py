"""What the tests' HTTP servers share: a threading server on a free port of 127.0.0.1, over TLS when given
a certificate and its key, that prints "PORT <number>" once it listens and ends when its standard input
closes (the test ended).
"""
import http.server
import ssl
import sys
import threading


def serve(handler, certificate=None, key=None, **attributes):
    """Serves `handler` until standard input closes; `attributes` are set on the server for the handler."""
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    server.daemon_threads = True
    for name, value in attributes.items():
        setattr(server, name, value)
    if certificate:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    # A short poll, so that the server ends soon after the test closed its input.
    threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    print('PORT %d' % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()
