#!/usr/bin/python3
"""A TCP proxy in front of a PostgreSQL server that can turn into a server that hangs: one that accepts
connections and never answers (an overloaded server, a half-dead host behind a balancer).

Usage: pg_hang_proxy.py <server port>. Listens on 127.0.0.1 and prints "PORT <n>". Then reads commands,
one a line, each answered "ok": "hang" closes every connection passed through so far and, from then on,
accepts new ones and never sends a byte on them (what they send is read and dropped); "forward" passes
new connections through to the server again. Ends when its standard input closes.
"""
import select
import socket
import sys
import threading

hanging = threading.Event()
lock = threading.Lock()
passed = []  # the sockets of connections passed through: closed by "hang"
held = []  # connections accepted while hanging, kept open and silent


def pipe(client, port):
    try:
        server = socket.create_connection(('127.0.0.1', port))
    except OSError:
        client.close()
        return
    with lock:
        passed.extend([client, server])
    try:
        while True:
            ready, _, _ = select.select([client, server], [], [])
            for source in ready:
                data = source.recv(65536)
                if not data:
                    return
                (server if source is client else client).sendall(data)
    except (OSError, ValueError):
        pass
    finally:
        for s in (client, server):
            try:
                s.close()
            except OSError:
                pass


def hold(client):
    try:
        while client.recv(65536):
            pass
    except (OSError, ValueError):
        pass


def accept(listener, port):
    while True:
        client, _ = listener.accept()
        if hanging.is_set():
            with lock:
                held.append(client)
            threading.Thread(target=hold, args=(client,), daemon=True).start()
        else:
            threading.Thread(target=pipe, args=(client, port), daemon=True).start()


def main():
    port = int(sys.argv[1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)
    threading.Thread(target=accept, args=(listener, port), daemon=True).start()
    print('PORT %d' % listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command == 'hang':
            hanging.set()
            with lock:
                for s in passed:
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                passed.clear()
        elif command == 'forward':
            hanging.clear()
        else:
            continue
        print('ok', flush=True)


if __name__ == '__main__':
    main()
