#!/usr/bin/python3
"""A TCP proxy in front of a PostgreSQL server that can lose the server's reply to a COMMIT, as a server
that goes away right after it committed would.

Usage: pg_commit_proxy.py <server port>. Listens on 127.0.0.1 and prints "PORT <n>". Then reads commands,
one a line: "arm" makes the next COMMIT a client sends the lost one (answered "armed"). That COMMIT reaches
the server, which commits; its reply is dropped and both connections of that client are closed, and the
proxy prints "dropped". "cut" (answered "armed") loses the next COMMIT itself: it never reaches the server,
which rolls the transaction back as both connections are closed, and the proxy prints "cut". "down" closes
every connection at once and closes each new one as it comes (answered "down"), as a server that went away
would; "up" lets connections through again (answered "up"). Everything else passes through unchanged.
Ends when its standard input closes.
"""
import select
import socket
import struct
import sys
import threading

SSL_REQUEST = 80877103
GSSENC_REQUEST = 80877104

armed = threading.Event()
cut = threading.Event()
down = threading.Event()
lock = threading.Lock()
live = set()  # the sockets of the connections passing through


def say(text):
    with lock:
        print(text, flush=True)


def read_exact(sock, n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError('closed')
        data += chunk
    return data


def is_commit(kind, body):
    if kind == b'Q':
        text = body.rstrip(b'\0')
    elif kind == b'P':  # Parse: statement name, NUL, query, NUL, ...
        parts = body.split(b'\0')
        text = parts[1] if len(parts) > 1 else b''
    else:
        return False
    return text.strip().rstrip(b';').strip().upper() in (b'COMMIT', b'END')


def close_all(sockets):
    for sock in sockets:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def serve(client, port):
    if down.is_set():
        close_all([client])
        return
    server = socket.create_connection(('127.0.0.1', port))
    with lock:
        live.update((client, server))
    try:
        # Messages before the startup message carry no type byte; SSL and GSS requests get one byte back.
        while True:
            head = read_exact(client, 8)
            length, code = struct.unpack('!ii', head)
            server.sendall(head + read_exact(client, length - 8))
            if code in (SSL_REQUEST, GSSENC_REQUEST):
                client.sendall(read_exact(server, 1))
                continue
            break
        pending = b''
        dropping = False
        while True:
            ready, _, _ = select.select([client, server], [], [])
            if server in ready:
                data = server.recv(65536)
                if not data:
                    return
                if not dropping:
                    client.sendall(data)
                    continue
                pending += data
                # The reply to the COMMIT ends with ReadyForQuery ('Z'): the commit is done on the server.
                while len(pending) >= 5:
                    kind = pending[:1]
                    length = struct.unpack('!i', pending[1:5])[0]
                    if len(pending) < 1 + length:
                        break
                    pending = pending[1 + length:]
                    if kind == b'Z':
                        say('dropped')
                        return
            if client in ready and not dropping:
                kind = client.recv(1)
                if not kind:
                    return
                length = struct.unpack('!i', read_exact(client, 4))[0]
                body = read_exact(client, length - 4)
                if cut.is_set() and is_commit(kind, body):
                    cut.clear()
                    say('cut')
                    return
                if armed.is_set() and is_commit(kind, body):
                    armed.clear()
                    dropping = True
                server.sendall(kind + struct.pack('!i', length) + body)
    except (ConnectionError, OSError):
        pass
    finally:
        with lock:
            live.difference_update((client, server))
        close_all([client, server])


def accept(listener, port):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, port), daemon=True).start()


def main():
    port = int(sys.argv[1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    threading.Thread(target=accept, args=(listener, port), daemon=True).start()
    say('PORT %d' % listener.getsockname()[1])
    for line in sys.stdin:
        if line.strip() == 'arm':
            armed.set()
            say('armed')
        elif line.strip() == 'cut':
            cut.set()
            say('armed')
        elif line.strip() == 'down':
            down.set()
            with lock:
                sockets = list(live)
            for sock in sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            say('down')
        elif line.strip() == 'up':
            down.clear()
            say('up')


if __name__ == '__main__':
    main()
