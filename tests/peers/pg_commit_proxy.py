#!/usr/bin/python3
"""A TCP proxy in front of a PostgreSQL server that can lose the server's reply to a COMMIT, as a server
that goes away right after it committed would.

Usage: pg_commit_proxy.py <server port>. Listens on 127.0.0.1 and prints "PORT <n>". Then reads commands,
one a line: "arm" makes the next COMMIT a client sends the lost one (answered "armed"); a COMMIT is an
explicit one, or the end (Sync) of a request that writes outside a transaction, which commits by itself
(a statement prepared as an INSERT, UPDATE, DELETE or a WITH of them, run by name). That COMMIT reaches
the server, which commits; its reply is dropped and both connections of that client are closed, and the
proxy prints "dropped". "cut" (answered "armed") loses the next COMMIT itself: it never reaches the server,
which rolls the transaction back as both connections are closed, and the proxy prints "cut". "down" closes
every connection at once and closes each new one as it comes (answered "down"), as a server that went away
would; "up" lets connections through again (answered "up"). "stall" makes every connection, open or new,
stop passing anything in either direction while keeping it open, as a paused server would (answered
"stalled"); "flow" lets everything held go on (answered "flowing"). "startup" lets new connections finish
their start-up (up to the server's first ReadyForQuery) and then holds them, as a pooler that queues would
(answered "startup"); "nostartup" lets those go on (answered "flowing"). "hold" loses the next COMMIT a client sends: the client's side
is closed, the server's stays open and silent, its session left inside its transaction (answered
"armed"; "held" is printed when it happens). "late N" delivers every reply of the server N ms after it
came, in order, as a slow or distant server would (answered "late"; "late 0" ends it). "turns" answers
"turns <n>": how many round trips the clients made since the proxy started (a client sending after the
server last answered it counts one). Everything else passes through unchanged. Ends when its standard
input closes.
"""
import select
import socket
import struct
import sys
import threading
import time

SSL_REQUEST = 80877103
GSSENC_REQUEST = 80877104

armed = threading.Event()
cut = threading.Event()
down = threading.Event()
stalled = threading.Event()
startup_hang = threading.Event()
hold = threading.Event()
late_ms = [0]
turns = [0]
hold_database = [None]  # "hold NAME": only a COMMIT on a connection to this database is held
kept = []  # server sides of sessions left inside their transaction by "hold"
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


WRITES = (b'INSERT', b'UPDATE', b'DELETE', b'WITH')


def cstring(body, start=0):
    """The NUL-ended string of a message body at `start`, and where the rest begins."""
    end = body.index(b'\0', start)
    return body[start:end], end + 1


class Session:
    """What the proxy follows of one connection: the statements it prepared that write, whether the
    server last said it is inside a transaction, and whether the request being sent commits by itself."""

    def __init__(self):
        self.writes = set()
        self.in_transaction = False
        self.commits_at_sync = False
        self.server = b''

    def client_message(self, kind, body):
        """True when this message is the point at which the client's request commits."""
        if kind == b'P':
            name, rest = cstring(body)
            text, _ = cstring(body, rest)
            if text.lstrip().upper().startswith(WRITES):
                self.writes.add(name)
            else:
                self.writes.discard(name)
        elif kind == b'B':
            _, rest = cstring(body)
            statement, _ = cstring(body, rest)
            if statement in self.writes and not self.in_transaction:
                self.commits_at_sync = True
        elif kind == b'S' and self.commits_at_sync:
            self.commits_at_sync = False
            return True
        return is_commit(kind, body)

    def server_data(self, data):
        """Follows the server's ReadyForQuery messages (their status tells a transaction)."""
        self.server += data
        while len(self.server) >= 5:
            length = struct.unpack('!i', self.server[1:5])[0]
            if len(self.server) < 1 + length:
                break
            if self.server[:1] == b'Z' and length >= 5:
                self.in_transaction = self.server[5:6] in (b'T', b'E')
            self.server = self.server[1 + length:]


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
    # Each message is passed on as it is read: without this the kernel holds a small one back until the
    # previous one is acknowledged, tens of milliseconds a round trip that no real link adds.
    for sock in (client, server):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with lock:
        live.update((client, server))
    try:
        # Messages before the startup message carry no type byte; SSL and GSS requests get one byte back.
        while True:
            head = read_exact(client, 8)
            length, code = struct.unpack('!ii', head)
            rest = read_exact(client, length - 8)
            server.sendall(head + rest)
            if code in (SSL_REQUEST, GSSENC_REQUEST):
                answer = read_exact(server, 1)
                if late_ms[0]:
                    time.sleep(late_ms[0] / 1000.0)
                client.sendall(answer)
                continue
            break
        # The start-up message's parameters: names and values, each ended by a NUL.
        fields = rest.split(b'\0')
        params = dict(zip(fields[0::2], fields[1::2]))
        database = params.get(b'database', params.get(b'user', b'')).decode('utf-8', 'replace')
        pending = b''
        dropping = False
        hang_after_startup = startup_hang.is_set()
        started = b''  # the server's messages until its first ReadyForQuery, for "startup"
        ready_seen = False
        delayed = []  # replies of the server held back by "late": (when due, bytes)
        session = Session()
        answered = True  # the server spoke last: the client's next message starts a round trip
        while True:
            if stalled.is_set() or (hang_after_startup and ready_seen and startup_hang.is_set()):
                time.sleep(0.02)
                continue
            timeout = 0.05
            if delayed:
                timeout = max(0.0, min(timeout, delayed[0][0] - time.monotonic()))
            ready, _, _ = select.select([client, server], [], [], timeout)
            data = b''
            if server in ready:
                got = server.recv(65536)
                if not got:
                    # What was held back still reaches the client before the end.
                    for _, held_back in delayed:
                        client.sendall(held_back)
                    return
                if late_ms[0]:
                    delayed.append((time.monotonic() + late_ms[0] / 1000.0, got))
                else:
                    data = got
            while delayed and delayed[0][0] <= time.monotonic():
                data += delayed.pop(0)[1]
            if data:
                answered = True
                if ready_seen:
                    session.server_data(data)
                if not ready_seen:
                    started += data
                    while len(started) >= 5:
                        length = struct.unpack('!i', started[1:5])[0]
                        if len(started) < 1 + length:
                            break
                        ready_seen = ready_seen or started[:1] == b'Z'
                        started = started[1 + length:]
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
                if answered:
                    answered = False
                    with lock:
                        turns[0] += 1
                length = struct.unpack('!i', read_exact(client, 4))[0]
                body = read_exact(client, length - 4)
                commits = session.client_message(kind, body)
                if cut.is_set() and commits:
                    cut.clear()
                    say('cut')
                    return
                if hold.is_set() and hold_database[0] in (None, database) and commits:
                    hold.clear()
                    with lock:
                        live.discard(server)
                        kept.append(server)
                    server = None
                    say('held')
                    return
                if armed.is_set() and commits:
                    armed.clear()
                    dropping = True
                server.sendall(kind + struct.pack('!i', length) + body)
    except (ConnectionError, OSError):
        pass
    finally:
        with lock:
            live.difference_update((client, server))
        close_all([sock for sock in (client, server) if sock is not None])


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
    # The commands that only set or clear a switch, and their answers.
    switches = {
        'arm': (armed.set, 'armed'),
        'cut': (cut.set, 'armed'),
        'up': (down.clear, 'up'),
        'stall': (stalled.set, 'stalled'),
        'flow': (stalled.clear, 'flowing'),
        'startup': (startup_hang.set, 'startup'),
        'nostartup': (startup_hang.clear, 'flowing'),
    }
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] in switches:
            action, answer = switches[words[0]]
            action()
            say(answer)
        elif words[0] == 'down':
            down.set()
            with lock:
                sockets = list(live)
            for sock in sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            say('down')
        elif words[0] == 'late':
            late_ms[0] = int(words[1]) if len(words) > 1 else 0
            say('late')
        elif words[0] == 'turns':
            with lock:
                count = turns[0]
            say('turns %d' % count)
        elif words[0] == 'hold':
            hold_database[0] = words[1] if len(words) > 1 else None
            hold.set()
            say('armed')


if __name__ == '__main__':
    main()
