#!/usr/bin/python3
"""A station trial: the real OrvanaNewsCap4 with six sources on a PostgreSQL News Database of its own, fed
at a steady rate for the whole run while faults are injected at seeded random times; at the end every item
must be filed exactly once.

The sources (one profile "Station" on a fresh ORVANA_HOME):
  1 LOC  a local story folder, delete after import
  2 FTP  a story folder on an FTP server (tests/peers/ftp_server.py), delete after import
  3 WIR  a network wire: the program connects to a TCP server of this harness that sends ZCZC ... NNNN stories
  4 MAI  a POP3 mailbox (dovecot, tests/peers/pop3_server.py): mails with one or two small WAV attachments
  5 AUD  a local audio folder (WAVs of varied length), delete after import
  6 IDX  an index page (tests/peers/http_server.py) linking story pages

Faults: kill -9 of the program then a restart; SIGTERM then a restart (its time to exit measured); SIGSTOP
for a few seconds then SIGCONT; PostgreSQL stopped 15-18 s then started again, and a fast restart; the FTP
server killed and started again on its port, and stopped (SIGSTOP) for a while; the wire connection dropped
in the middle of a story (the story is sent again whole); dovecot restarted.

At the end feeding stops, the station settles with faults off, gets SIGTERM, and psql checks: every story
token filed exactly once (a wire story sent on the connection a kill -9 cut, within a moment of the kill, is
the only loss allowed, reported apart), every audio file (audio folder, mail attachment) in exactly one cart
of the right length whose file in the cart store plays that long, the originals of the delete-after-import
sources gone (and the mails gone from the mailbox), no exit of the program that the harness did not cause.
Exit code 0 only when every check passes.

Usage: tests/station/chaos.py [--minutes N | --short] [--seed S] [--work DIR] [--build DIR]
Standard library only; needs the Debian packages the tests use (PostgreSQL 15, pyftpdlib, dovecot).
"""
import argparse
import email.message
import email.utils
import io
import math
import os
import pwd
import random
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PEERS = os.path.join(REPO, 'tests', 'peers')
PROFILE = 'Station'
RATE = 44100  # the sources' audio format: WAV PCM, mono, 16 bit, 44.1 kHz, so files are stored as they are
AUDIO_FORMAT = 'type=2;channels=1;rate=44100;bits=16;bitrate=0;tag=1'
STORY_SOURCES = ['LOC', 'FTP', 'WIR', 'MAI', 'IDX']
AUDIO_SOURCES = ['AUD', 'MAT']  # audio folder files, mail attachments
PERIOD = 3.0  # seconds between two items of one source
# A wire story whose last byte went out this long before a kill -9, on the connection it cut, may be lost.
IN_FLIGHT_SECONDS = 2.0

T0 = time.monotonic()


def now():
    return time.monotonic() - T0


LOG_LOCK = threading.Lock()


def say(text):
    with LOG_LOCK:
        print('[%7.1f] %s' % (now(), text), flush=True)


def write_atomic(path, data, staging):
    """Writes `data` to `path` through a file in `staging` (same file system), so that a reader never sees
    the file half written."""
    fd, tmp = tempfile.mkstemp(dir=staging)
    with os.fdopen(fd, 'wb') as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(tmp, 0o644)
    os.rename(tmp, path)


def wav_bytes(seconds, seed):
    """A mono 16-bit WAV of `seconds`: a tone from the first sample on (no leading silence to trim) at a
    steady level, so the program stores it as it is."""
    frames = int(round(seconds * RATE))
    freq = 220 + (seed % 20) * 40
    amp = 12000
    one = [int(amp * math.sin(2 * math.pi * freq * i / RATE)) for i in range(RATE // freq * 4 or 1)]
    period = len(one)
    samples = bytearray()
    pattern = struct.pack('<%dh' % period, *one)
    while len(samples) < frames * 2:
        samples += pattern
    # Start at full level at once: the first sample is already loud.
    del samples[frames * 2:]
    if frames:
        samples[0:2] = struct.pack('<h', amp)
    out = io.BytesIO()
    with wave.open(out, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(samples))
    return out.getvalue()


def story_text(token, what):
    return ('Chaos story %s\r\n%s %s: the council met today to discuss the new road scheme and agreed '
            'to go ahead with the plans next spring, the mayor said (%s).\r\n' % (token, what, token, token))


class Peer:
    """A peer of tests/peers: started with its arguments, announces itself with lines ending in "PORT <n>"
    and ends when its standard input closes."""

    def __init__(self, script, args, log_path):
        self.log = open(log_path, 'ab')
        # The peers run on the system's Python, which has their packages (pyftpdlib).
        self.proc = subprocess.Popen(['/usr/bin/python3', os.path.join(PEERS, script)] + args,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                     text=True, bufsize=1)
        self.lines = {}
        self.port = 0
        for line in self.proc.stdout:
            parts = line.strip().split(None, 1)
            if len(parts) == 2:
                self.lines[parts[0]] = parts[1]
            if parts and parts[0] == 'PORT':
                self.port = int(parts[1])
                break
        if not self.port:
            raise RuntimeError('%s did not start (see %s)' % (script, log_path))

    def command(self, text):
        self.proc.stdin.write(text + '\n')
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


class FtpPeer:
    """The FTP server, which the harness kills and starts again on the same port, and stops for a while."""

    def __init__(self, root, log_path):
        self.root = root
        self.log_path = log_path
        self.peer = None
        self.port = 0
        self.start()

    def start(self):
        args = ['--root', self.root, '--user', 'wire', '--password', 'wire-pass', '--port', str(self.port)]
        for attempt in range(20):
            try:
                self.peer = Peer('ftp_server.py', args, self.log_path)
                break
            except RuntimeError:
                if attempt == 19:
                    raise
                time.sleep(0.5)  # the port may still be held for a moment after the kill
        self.port = self.peer.port

    def kill(self):
        os.kill(self.peer.proc.pid, signal.SIGKILL)
        self.peer.proc.wait()
        self.peer.log.close()

    def close(self):
        if self.peer and self.peer.proc.poll() is None:
            os.kill(self.peer.proc.pid, signal.SIGCONT)
            self.peer.close()


class MailPeer:
    """dovecot through tests/peers/pop3_server.py; a restart ends its dovecot and starts one of the
    harness's own on the same configuration."""

    def __init__(self, log_path):
        self.peer = Peer('pop3_server.py', ['--user', 'news', '--password', 'news-pass'], log_path)
        self.port = self.peer.port
        self.maildir = self.peer.lines['MAILDIR']
        self.root = os.path.dirname(os.path.dirname(self.maildir))
        self.config = os.path.join(self.root, 'dovecot.conf')
        self.own = None  # a dovecot the harness started after a restart
        self.log_path = log_path
        self.nobody = pwd.getpwnam('nobody') if os.getuid() == 0 else None

    def dovecot_pid(self):
        if self.own:
            return self.own.pid
        for pid in os.listdir('/proc'):
            if not pid.isdigit():
                continue
            try:
                with open('/proc/%s/stat' % pid) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                if int(fields[1]) == self.peer.proc.pid and fields[0] != 'Z' and \
                        os.readlink('/proc/%s/exe' % pid).endswith('dovecot'):
                    return int(pid)
            except (OSError, IndexError, ValueError):
                continue
        return 0

    def restart(self):
        pid = self.dovecot_pid()
        if pid:
            os.kill(pid, signal.SIGTERM)
            if self.own:
                self.own.wait(30)
            else:
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    try:
                        with open('/proc/%d/stat' % pid) as f:
                            if f.read().rsplit(')', 1)[1].split()[0] == 'Z':
                                break
                    except OSError:
                        break
                    time.sleep(0.1)
        # dovecot's helpers go with their master; wait until the port is free again.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=0.5).close()
                time.sleep(0.2)
            except OSError:
                break
        self.own = subprocess.Popen(['/usr/sbin/dovecot', '-F', '-c', self.config], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=open(self.log_path, 'ab'))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=1) as s:
                    s.settimeout(5)
                    if s.recv(64).startswith(b'+OK'):
                        return True
            except OSError:
                time.sleep(0.1)
        return False

    def deliver(self, message_bytes, unique):
        tmp = os.path.join(self.maildir, 'tmp', unique)
        with open(tmp, 'wb') as f:
            f.write(message_bytes)
            f.flush()
            os.fsync(f.fileno())
        if self.nobody:
            os.chown(tmp, self.nobody.pw_uid, self.nobody.pw_gid)
        os.rename(tmp, os.path.join(self.maildir, 'new', unique))

    def left(self):
        names = []
        for sub in ('new', 'cur'):
            folder = os.path.join(self.maildir, sub)
            for name in os.listdir(folder):
                try:
                    with open(os.path.join(folder, name), 'rb') as f:
                        m = re.search(rb'TMAI\d{5}Q', f.read())
                    if m:
                        names.append(m.group(0).decode())
                except OSError:
                    pass
        return names

    def close(self):
        if self.own and self.own.poll() is None:
            self.own.terminate()
            try:
                self.own.wait(30)
            except subprocess.TimeoutExpired:
                self.own.kill()
                self.own.wait()
        self.peer.close()


class Wire:
    """The network wire: listens on 127.0.0.1; the program connects (its source's CapturePort) and gets the
    stories queued here, one after another, on whichever connection is up. A drop cuts the connection in
    the middle of the next story, which is then sent again whole on the next connection."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Condition()
        self.queue = []  # tokens waiting to be sent
        self.conn = None
        self.conn_id = 0
        self.connections = {}  # id -> {'opened': t, 'closed': t or None, 'why': str}
        self.sent = {}  # token -> list of (time the last byte went out, connection id)
        self.drop_next = False
        self.stopping = False
        threading.Thread(target=self.accept_loop, daemon=True).start()
        threading.Thread(target=self.send_loop, daemon=True).start()

    def accept_loop(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if self.conn:
                    self._close_locked('replaced')
                self.conn_id += 1
                self.conn = conn
                self.connections[self.conn_id] = {'opened': now(), 'closed': None, 'why': ''}
                cid = self.conn_id
                self.lock.notify_all()
            threading.Thread(target=self.watch, args=(conn, cid), daemon=True).start()

    def watch(self, conn, cid):
        """Reads the connection (the program sends nothing) to notice when the program closes it."""
        while True:
            try:
                data = conn.recv(4096)
            except socket.timeout:
                # The sender's timeout is the socket's: a quiet connection is not a closed one.
                continue
            except OSError:
                data = b''
            if not data:
                break
        with self.lock:
            if self.conn is conn:
                self._close_locked('closed by the program')

    def _close_locked(self, why):
        try:
            # shutdown first: a plain close leaves the connection up while the watcher's recv holds it.
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.conn.close()
        except OSError:
            pass
        info = self.connections[self.conn_id]
        if info['closed'] is None:
            info['closed'] = now()
            info['why'] = why
        self.conn = None

    def story(self, token):
        return ('ZCZC Wire story %s\r\nWire %s: markets opened higher today as traders weighed the latest '
                'figures on jobs and prices from the statistics office (%s).\r\nNNNN\r\n'
                % (token, token, token)).encode()

    def feed(self, token):
        with self.lock:
            self.queue.append(token)
            self.lock.notify_all()

    def drop(self):
        with self.lock:
            self.drop_next = True

    def send_loop(self):
        while True:
            with self.lock:
                while not self.stopping and (not self.queue or not self.conn):
                    self.lock.wait(0.5)
                if self.stopping:
                    return
                token = self.queue[0]
                conn, cid = self.conn, self.conn_id
                cut = self.drop_next
                self.drop_next = False
            data = self.story(token)
            try:
                conn.settimeout(5)
                if cut:
                    conn.sendall(data[:len(data) // 2])
                    time.sleep(0.2)
                    with self.lock:
                        if self.conn is conn:
                            self._close_locked('dropped by the harness')
                    say('fault: wire dropped in the middle of %s (sent again whole)' % token)
                    continue
                conn.sendall(data)
            except OSError:
                with self.lock:
                    if self.conn is conn:
                        self._close_locked('send failed')
                continue  # not sent whole: sent again on the next connection
            with self.lock:
                self.sent.setdefault(token, []).append((now(), cid))
                if self.queue and self.queue[0] == token:
                    self.queue.pop(0)

    def close(self):
        with self.lock:
            self.stopping = True
            if self.conn:
                self._close_locked('end')
            self.lock.notify_all()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()


def allow_core():
    """In the program's child: a crash leaves a core file in the work folder (its current folder)."""
    try:
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    except (ValueError, OSError):
        pass


class Program:
    """OrvanaNewsCap4 on the station's home; every exit the harness did not cause is a crash."""

    def __init__(self, build, home, work):
        self.build = build
        self.home = home
        self.work = work
        self.out = open(os.path.join(work, 'program.out'), 'ab')
        self.proc = None
        self.lock = threading.RLock()
        self.expected_exit = False
        self.crashes = []
        self.starts = 0
        self.term_seconds = []
        self.stopped = False
        threading.Thread(target=self.monitor, daemon=True).start()

    def env(self):
        env = dict(os.environ)
        env.update(ORVANA_HOME=self.home, QT_QPA_PLATFORM='offscreen', ORVANA_PROMPTS='headless')
        env.pop('ORVANA_SETUP_WIZARD_ANSWERS', None)
        return env

    def start(self):
        with self.lock:
            self.expected_exit = False
            self.starts += 1
            self.out.write(b'==== start %d at %.1f\n' % (self.starts, now()))
            self.out.flush()
            self.proc = subprocess.Popen(
                [os.path.join(self.build, 'OrvanaNewsCap4'), '/Profile=' + PROFILE, '/DEBUG=MAX',
                 '/disabletwitterrss'], env=self.env(), stdin=subprocess.DEVNULL, stdout=self.out,
                stderr=self.out, cwd=self.work, preexec_fn=allow_core)
            say('program started (pid %d)' % self.proc.pid)

    def monitor(self):
        while True:
            time.sleep(0.2)
            with self.lock:
                if self.proc is None or self.expected_exit or self.proc.poll() is None:
                    continue
                code = self.proc.returncode
                what = 'signal %d' % -code if code < 0 else 'exit code %d' % code
                self.crashes.append((now(), what))
                say('CRASH: the program ended by itself (%s); starting it again' % what)
                self.start()

    def signal(self, sig):
        with self.lock:
            os.kill(self.proc.pid, sig)

    def kill9(self):
        with self.lock:
            self.expected_exit = True
            self.proc.kill()
            self.proc.wait()

    def terminate(self, limit=60):
        with self.lock:
            self.expected_exit = True
            begin = time.monotonic()
            self.proc.terminate()
            try:
                self.proc.wait(limit)
            except subprocess.TimeoutExpired:
                self.crashes.append((now(), 'did not end within %d s of SIGTERM' % limit))
                say('FAULT: the program did not end within %d s of SIGTERM' % limit)
                self.proc.kill()
                self.proc.wait()
            took = time.monotonic() - begin
            self.term_seconds.append(took)
            code = self.proc.returncode
            if code not in (0, -signal.SIGTERM):
                self.crashes.append((now(), 'exit code %d after SIGTERM' % code))
            return took

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def end_helpers(self):
        """Ends the download helpers the program started for this home (they run detached)."""
        helper = os.path.realpath(os.path.join(self.build, 'fetchwell'))
        wanted = ('ORVANA_HOME=' + self.home).encode()
        for pid in os.listdir('/proc'):
            if not pid.isdigit():
                continue
            try:
                if os.path.realpath('/proc/%s/exe' % pid) != helper:
                    continue
                with open('/proc/%s/environ' % pid, 'rb') as f:
                    if wanted in f.read().split(b'\0'):
                        os.kill(int(pid), signal.SIGTERM)
            except OSError:
                continue


class Psql:
    def __init__(self, connection):
        self.connection = connection

    def rows(self, database, sql):
        r = subprocess.run(['psql', self.connection + database, '-X', '-q', '-A', '-t', '-F', '\x1f', '-R',
                            '\x1e', '-c', sql], capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError('psql: ' + r.stderr.strip())
        return [[v.strip() for v in row.split('\x1f')] for row in r.stdout.split('\x1e') if row.strip()]


def ini(path, sections):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    lines = []
    for section, values in sections:
        lines.append('[%s]' % section)
        lines.extend('%s=%s' % (k, v) for k, v in values)
    with open(path, 'w', encoding='utf-8', newline='') as f:
        f.write('\r\n'.join(lines) + '\r\n')


def source_configuration(name, text, audio=()):
    general = [('Version', '4.0'), ('Name', name), ('AutoAssignAudioToStories', '0'),
               ('DefaultCategory', '200'), ('DefaultPriority', '3'), ('DefaultAudioCategory', '1')]
    text_data = [('MinimumStorySize', '70'), ('ForceNormalFont', '0'), ('Title.LineNumber', '1'),
                 ('Title.Suffix', '{0D}{0A}'), ('Header.LineNumber', '1'), ('Header.Suffix', '{0D}{0A}')]
    text_data += list(text)
    audio_capture = [('Type', '0'), ('Format', AUDIO_FORMAT)] + list(audio)
    # A later key of the same name wins: drop earlier ones.
    return [('General', general), ('TextData', dedupe(text_data)), ('CategoryCodes', []),
            ('AudioCapture', dedupe(audio_capture))]


def dedupe(pairs):
    seen = {}
    for k, v in pairs:
        seen[k] = v
    return list(seen.items())


def runs(tokens):
    """Tokens as runs of consecutive numbers: "AMAT00037Q-AMAT00061Q AMAT00070Q"."""
    out = []
    for t in sorted(tokens):
        n = int(t[4:9])
        if out and out[-1][0][:4] == t[:4] and int(out[-1][1][4:9]) == n - 1:
            out[-1][1] = t
        else:
            out.append([t, t])
    return ' '.join(a if a == b else '%s-%s' % (a, b) for a, b in out)


class Station:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.rng = random.Random(args.seed)
        self.home = os.path.join(work, 'home')
        self.data = os.path.join(self.home, 'data')
        self.staging = os.path.join(work, 'staging')
        self.local = os.path.join(work, 'local-stories')
        self.ftproot = os.path.join(work, 'ftp')
        self.ftpnews = os.path.join(self.ftproot, 'news')
        self.audio = os.path.join(work, 'audio-in')
        self.www = os.path.join(work, 'www')
        for d in (self.home, self.staging, self.local, self.ftpnews, self.audio, os.path.join(self.www, 'news')):
            os.makedirs(d, exist_ok=True)
        self.fed = {s: [] for s in STORY_SOURCES + AUDIO_SOURCES}
        self.lengths = {}  # audio token -> seconds
        self.mail_of = {}  # attachment token -> mail token
        self.index_links = []
        self.faults = []  # (time, kind, detail)
        self.kills = []  # times of kill -9
        self.counter = {s: 0 for s in STORY_SOURCES + AUDIO_SOURCES}
        self.feeding = True
        self.feed_errors = []

    # ---- set-up

    def start_peers(self):
        say('starting PostgreSQL, FTP, POP3, HTTP peers and the wire')
        self.pg = Peer('pg_server.py', [os.path.join(self.work, 'pg')], os.path.join(self.work, 'pg.log'))
        self.connection = self.pg.lines['CONNECTION']
        self.psql = Psql(self.connection)
        self.ftp = FtpPeer(self.ftproot, os.path.join(self.work, 'ftp.log'))
        self.mail = MailPeer(os.path.join(self.work, 'pop3.log'))
        self.http = Peer('http_server.py', ['--root', self.www], os.path.join(self.work, 'http.log'))
        self.wire = Wire()
        self.write_index()

    def profile(self):
        playout = os.path.join(self.data, 'Corvane', 'Orvana v3', 'Profiles', PROFILE)
        ini(os.path.join(playout, 'Locations.ini'), [('Locations', [('Location8', self.connection)])])
        env = dict(os.environ, ORVANA_HOME=self.home)
        r = subprocess.run([os.path.join(self.args.build, 'orvana_demo_setup'), PROFILE], env=env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError('orvana_demo_setup failed: ' + r.stderr)
        capture = os.path.join(self.data, 'Corvane', 'Orvana News v4', 'Capture', 'Profiles', PROFILE)
        self.carts_folder = os.path.join(playout, 'Carts')
        # The demo's own story and source 1 are replaced by the six sources.
        shutil.rmtree(os.path.join(self.data, 'stories'), ignore_errors=True)
        for name in os.listdir(capture):
            if name.endswith('.ini') and name != 'Settings.ini':
                os.remove(os.path.join(capture, name))
        ini(os.path.join(capture, 'Settings.ini'),
            [('General', [('SetupWizardVersion', '4.01')]), ('Sources', [('NumberSources', '6')])])
        base = 'http://127.0.0.1:%d/news/' % self.http.port
        sources = [
            ('Local Wire', [('Type', '2'), ('StoryPath', self.local), ('StoryCheckInterval', '2'),
                            ('DeleteAfterImport', '1')], [], {}),
            ('FTP Wire', [('Type', '2'), ('StoryPath', 'ftp://127.0.0.1:%d/news' % self.ftp.port),
                          ('FTPUsername', 'wire'), ('FTPPassword', 'wire-pass'), ('FTPPassiveMode', '1'),
                          ('StoryCheckInterval', '2'), ('DeleteAfterImport', '1')], [], {}),
            ('Network Wire', [('Type', '4'), ('Story.Prefix', 'ZCZC'), ('Story.Suffix', 'NNNN'),
                              ('StoryCheckInterval', '0')], [],
             {'Serial': [('CapturePort', '127.0.0.1:%d' % self.wire.port)]}),
            ('Mailbox', [('Type', '3'), ('EMailServer', 'pop3://127.0.0.1:%d' % self.mail.port),
                         ('EMailUsername', 'news'), ('EMailPassword', 'news-pass'), ('StoryCheckInterval', '3'),
                         ('StoryLinkedAudioExtensions', 'wav')], [], {}),
            ('Audio Folder', [('Type', '0'), ('DeleteAfterImport', '1')],
             [('Type', '2'), ('AudioPath', self.audio), ('AudioCheckInterval', '2')], {}),
            ('Index Page', [('Type', '1'), ('StoryIndexFilename', base + 'index.html'),
                            ('StoryIndexLatestAtTop', '0'), ('StoryIndexStoryFilename.Prefix', 'href="'),
                            ('StoryIndexStoryFilename.Suffix', '"'), ('StoryCheckInterval', '3')], [], {}),
        ]
        for n, (name, text, audio, more) in enumerate(sources, start=1):
            config = os.path.join(capture, '%s.ini' % name)
            ini(config, source_configuration(name, text, audio))
            first = 20000 + n * 1000
            sections = [('ConfigurationFile', [('Filename', config)]),
                        ('Audio', [('CaptureCartStart', str(first + 1)), ('CaptureCartEnd', str(first + 999)),
                                   ('CaptureCartIndex', str(first)), ('SoundCard', '0')])]
            for section, values in more.items():
                sections.append((section, values))
            ini(os.path.join(capture, 'Source%02d' % n, 'Settings.ini'), sections)
        self.capture_folder = capture

    # ---- feeding

    def token(self, source):
        self.counter[source] += 1
        return '%s%s%05dQ' % ('A' if source in AUDIO_SOURCES else 'T', source, self.counter[source])

    def write_index(self):
        links = ''.join('<li><a href="%s">%s</a></li>\n' % (name, name) for name in self.index_links)
        write_atomic(os.path.join(self.www, 'news', 'index.html'),
                     ('<html><body><ul>\n%s</ul></body></html>\n' % links).encode(), self.staging)

    def feed_one(self, source):
        if source == 'LOC':
            t = self.token('LOC')
            write_atomic(os.path.join(self.local, t + '.txt'), story_text(t, 'Local').encode(), self.staging)
        elif source == 'FTP':
            t = self.token('FTP')
            write_atomic(os.path.join(self.ftpnews, t + '.txt'), story_text(t, 'FTP').encode(), self.staging)
        elif source == 'WIR':
            t = self.token('WIR')
            self.wire.feed(t)
        elif source == 'MAI':
            t = self.token('MAI')
            msg = email.message.EmailMessage()
            msg['From'] = 'Desk <desk@example.com>'
            msg['To'] = 'news@example.com'
            msg['Subject'] = 'Mail story ' + t
            msg['Date'] = email.utils.formatdate(localtime=True)
            msg['Message-ID'] = email.utils.make_msgid(t)
            msg.set_content('Mail %s: the harbour reopened this morning after the storm, and the ferries '
                            'run to the usual timetable again (%s).\n' % (t, t))
            for _ in range(self.rng.choice([1, 1, 2])):
                a = self.token('MAT')
                seconds = round(self.rng.uniform(0.3, 2.0), 3)
                self.lengths[a] = int(round(seconds * RATE)) / RATE
                self.mail_of[a] = t
                self.fed['MAT'].append(a)
                msg.add_attachment(wav_bytes(seconds, self.counter['MAT']), maintype='audio', subtype='wav',
                                   filename=a + '.wav')
            self.mail.deliver(msg.as_bytes(), '%d.%s.chaos' % (int(time.time()), t))
        elif source == 'AUD':
            t = self.token('AUD')
            seconds = round(self.rng.choice([self.rng.uniform(0.2, 1.5), self.rng.uniform(1.5, 6),
                                             self.rng.uniform(6, 15)]), 3)
            self.lengths[t] = int(round(seconds * RATE)) / RATE
            write_atomic(os.path.join(self.audio, t + '.wav'), wav_bytes(seconds, self.counter['AUD']),
                         self.staging)
        elif source == 'IDX':
            t = self.token('IDX')
            write_atomic(os.path.join(self.www, 'news', t + '.txt'), story_text(t, 'Index').encode(),
                         self.staging)
            self.index_links.append(t + '.txt')
            self.write_index()
        self.fed[source].append(t)

    def feeder(self, period):
        sources = ['LOC', 'FTP', 'WIR', 'MAI', 'AUD', 'IDX']
        due = {s: now() + 1 + i * period / len(sources) for i, s in enumerate(sources)}
        while self.feeding:
            for s in sources:
                if self.feeding and now() >= due[s]:
                    try:
                        self.feed_one(s)
                    except Exception as e:  # a feed that failed is the harness's fault: say it
                        self.feed_errors.append('%s: %s' % (s, e))
                        say('feed error %s: %s' % (s, e))
                    due[s] += period
            time.sleep(0.1)

    # ---- faults

    def fault(self, kind):
        rng = self.rng
        p = self.program
        began = now()
        if kind == 'kill9':
            t = now()
            p.kill9()
            self.kills.append(t)
            say('fault: kill -9 of the program')
            time.sleep(rng.uniform(1, 3))
            p.start()
            detail = ''
        elif kind == 'term':
            took = p.terminate()
            say('fault: SIGTERM, the program ended in %.2f s' % took)
            time.sleep(rng.uniform(1, 3))
            p.start()
            detail = 'ended in %.2f s' % took
        elif kind == 'stop':
            pause = rng.uniform(3, 8)
            p.signal(signal.SIGSTOP)
            say('fault: SIGSTOP of the program for %.1f s' % pause)
            time.sleep(pause)
            p.signal(signal.SIGCONT)
            detail = '%.1f s' % pause
        elif kind == 'pg_stop':
            pause = rng.uniform(15, 18)
            say('fault: PostgreSQL stopped for %.1f s' % pause)
            answer = self.pg.command('halt')
            time.sleep(pause)
            answer += '/' + self.pg.command('resume')
            say('PostgreSQL started again (%s)' % answer)
            detail = '%.1f s (%s)' % (pause, answer)
        elif kind == 'pg_restart':
            answer = self.pg.command('restart')
            say('fault: PostgreSQL restarted fast (%s)' % answer)
            detail = answer
        elif kind == 'ftp_kill':
            self.ftp.kill()
            pause = rng.uniform(2, 8)
            say('fault: FTP server killed, started again in %.1f s' % pause)
            time.sleep(pause)
            self.ftp.start()
            detail = '%.1f s down' % pause
        elif kind == 'ftp_stop':
            pause = rng.uniform(8, 25)
            os.kill(self.ftp.peer.proc.pid, signal.SIGSTOP)
            say('fault: FTP server stopped (SIGSTOP) for %.1f s' % pause)
            time.sleep(pause)
            os.kill(self.ftp.peer.proc.pid, signal.SIGCONT)
            detail = '%.1f s' % pause
        elif kind == 'wire_drop':
            self.wire.drop()
            detail = ''
        elif kind == 'dovecot':
            ok = self.mail.restart()
            say('fault: dovecot restarted (%s)' % ('up' if ok else 'NOT UP'))
            detail = 'up' if ok else 'not up'
        self.faults.append((began, kind, detail))

    def schedule(self, seconds):
        kinds = ['kill9', 'term', 'stop', 'pg_stop', 'pg_restart', 'ftp_kill', 'ftp_stop', 'wire_drop',
                 'dovecot']
        if self.args.short:
            kinds = self.rng.sample(['kill9', 'term', 'pg_stop', 'ftp_kill', 'wire_drop', 'dovecot'], 3) + \
                ['kill9']
        else:
            extra = max(0, int(seconds / 60 * 1.5) - len(kinds))
            kinds += [self.rng.choice(['kill9', 'kill9', 'kill9', 'term', 'stop', 'pg_stop', 'pg_restart',
                                       'ftp_kill', 'wire_drop', 'dovecot']) for _ in range(extra)]
        self.rng.shuffle(kinds)
        # Random times, at least 20 s apart, leaving the first 20 s and the last 15 s alone.
        start, end = 20.0, max(30.0, seconds - 15.0)
        slots = sorted(self.rng.uniform(start, end) for _ in kinds)
        times = []
        for t in slots:
            times.append(max(t, times[-1] + 20.0) if times else t)
        return list(zip(times, kinds))

    # ---- checks

    def stories(self):
        rows = self.psql.rows('orvananews4', r'''
            SELECT s.reference, m[1] FROM stories s,
              LATERAL regexp_matches(s.title || ' ' || s.body, 'T(?:LOC|FTP|WIR|MAI|IDX)[0-9]{5}Q', 'g') m''')
        per_story = {}
        for ref, token in rows:
            per_story.setdefault(ref, set()).add(token)
        counts = {}
        merged = []
        for ref, tokens in per_story.items():
            if len(tokens) > 1:
                merged.append((ref, sorted(tokens)))
            for t in tokens:
                counts[t] = counts.get(t, 0) + 1
        return counts, merged

    def carts(self):
        rows = self.psql.rows('cartaro', 'SELECT number, title, length, audiofile, capturekey FROM carts')
        out = {}
        for number, title, length, audio_file, key in rows:
            tokens = set(re.findall(r'A(?:AUD|MAT)\d{5}Q', title + ' ' + key))
            for t in tokens:
                out.setdefault(t, []).append({'number': number, 'length': float(length or 0),
                                              'file': audio_file, 'title': title})
        return out

    def originals_left(self):
        left = {'LOC': [], 'FTP': [], 'AUD': [], 'MAI': []}
        for source, folder in (('LOC', self.local), ('FTP', self.ftpnews), ('AUD', self.audio)):
            for name in os.listdir(folder):
                m = re.match(r'[TA](LOC|FTP|AUD)\d{5}Q', name)
                if m:
                    left[source].append(name)
        left['MAI'] = self.mail.left()
        return left

    def wire_in_flight(self):
        """Wire tokens that may have been lost: sent (whole) on a connection open at a kill -9, at most
        IN_FLIGHT_SECONDS before it."""
        allowed = {}
        for token, sends in self.wire.sent.items():
            for sent_at, cid in sends:
                info = self.wire.connections.get(cid, {})
                for k in self.kills:
                    if info.get('opened', 1e18) <= k and (info.get('closed') is None or info['closed'] >= k - 0.5) \
                            and k - IN_FLIGHT_SECONDS <= sent_at:
                        allowed[token] = '%.2f s before the kill -9 at %.1f' % (k - sent_at, k)
        return allowed

    def settled(self):
        try:
            counts, _ = self.stories()
            carts = self.carts()
        except Exception as e:
            return False, 'psql: %s' % e
        # A wire story that may have been lost in flight at a kill -9 is not waited for.
        in_flight = self.wire_in_flight()
        missing = sum(1 for s in STORY_SOURCES for t in self.fed[s] if t not in counts and t not in in_flight)
        missing += sum(1 for s in AUDIO_SOURCES for t in self.fed[s] if t not in carts)
        left = sum(len(v) for v in self.originals_left().values())
        waiting = len(self.wire.queue)
        return missing == 0 and left == 0 and waiting == 0, \
            'missing %d, originals left %d, wire queue %d' % (missing, left, waiting)

    def log_lines(self):
        folder = os.path.join(self.data, 'DebugFiles')
        interesting = {}
        patterns = ['not saved', 'dropped', 'cannot be reached', 'can be reached', 'given up', 'Crash',
                    'crash', 'refused', 'Exception', 'FAIL', 'No cart store is open', 'not imported into a cart',
                    'is lost (', 'is reopened']
        try:
            names = [n for n in os.listdir(folder) if n.startswith('OrvanaNewsCap4')]
        except OSError:
            return interesting
        for name in names:
            with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as f:
                for line in f:
                    for p in patterns:
                        if p in line:
                            interesting.setdefault(p, []).append(line.rstrip())
        return interesting

    def report(self):
        counts, merged = self.stories()
        carts = self.carts()
        left = self.originals_left()
        allowed = self.wire_in_flight()
        ok = True
        rows = []
        details = []
        for s in STORY_SOURCES:
            fed = self.fed[s]
            once = [t for t in fed if counts.get(t) == 1]
            doubled = [t for t in fed if counts.get(t, 0) > 1]
            missing = [t for t in fed if t not in counts]
            excused = [t for t in missing if s == 'WIR' and t in allowed]
            lost = [t for t in missing if t not in excused]
            orig = left.get(s, [])
            good = not doubled and not lost and not orig
            ok &= good
            rows.append((s, len(fed), len(once), len(doubled), len(lost), len(excused), len(orig), '', 
                         'PASS' if good else 'FAIL'))
            if doubled:
                details.append('%s doubled: %s' % (s, ' '.join('%s x%d' % (t, counts[t]) for t in doubled)))
            if lost:
                details.append('%s lost (%d): %s' % (s, len(lost), runs(lost)))
            for t in excused:
                details.append('%s lost in flight at a kill -9 (allowed): %s, sent %s' % (s, t, allowed[t]))
            if orig:
                details.append('%s originals left: %s' % (s, ' '.join(sorted(orig))))
        for s in AUDIO_SOURCES:
            fed = self.fed[s]
            once = [t for t in fed if len(carts.get(t, [])) == 1]
            doubled = [t for t in fed if len(carts.get(t, [])) > 1]
            lost = [t for t in fed if t not in carts]
            bad_length = []
            for t in fed:
                for c in carts.get(t, []):
                    problem = self.cart_problem(t, c)
                    if problem:
                        bad_length.append('%s cart %s: %s' % (t, c['number'], problem))
            orig = left.get('AUD', []) if s == 'AUD' else []
            good = not doubled and not lost and not bad_length and not orig
            ok &= good
            rows.append((s, len(fed), len(once), len(doubled), len(lost), 0, len(orig), len(bad_length),
                         'PASS' if good else 'FAIL'))
            if doubled:
                details.append('%s in several carts: %s' % (
                    s, ' '.join('%s %s' % (t, '+'.join(c['number'] for c in carts[t])) for t in doubled)))
            if lost:
                details.append('%s in no cart (%d): %s' % (s, len(lost), runs(lost)))
            details.extend('%s bad cart: %s' % (s, b) for b in bad_length)
            if orig:
                details.append('%s originals left: %s' % (s, ' '.join(sorted(orig))))
        if merged:
            ok = False
            details.extend('story %s holds several tokens: %s' % (ref, ' '.join(t)) for ref, t in merged)
        crashes = self.program.crashes
        cores = [n for n in os.listdir(self.work) if n == 'core' or n.startswith('core.')]
        if cores:
            ok = False
            details.extend('core file: %s' % os.path.join(self.work, n) for n in cores)
        if crashes:
            ok = False
            details.extend('crash at %.1f s: %s' % c for c in crashes)
        if self.feed_errors:
            ok = False
            details.extend('feed error: ' + e for e in self.feed_errors)

        print()
        print('Faults (%d):' % len(self.faults))
        for t, kind, detail in self.faults:
            print('  %7.1f s  %-10s %s' % (t, kind, detail))
        print()
        head = ('source', 'fed', 'once', 'doubled', 'lost', 'in-flight', 'orig left', 'bad cart', 'result')
        print('%-7s %6s %6s %8s %6s %10s %10s %9s  %s' % head)
        names = {'LOC': 'local story folder', 'FTP': 'FTP story folder', 'WIR': 'network wire',
                 'MAI': 'POP3 mailbox (stories)', 'IDX': 'index page', 'AUD': 'audio folder (carts)',
                 'MAT': 'mail attachments (carts)'}
        for r in rows:
            print('%-7s %6d %6d %8d %6d %10d %10d %9s  %s   %s' % (r[:8] + (r[8], names[r[0]])))
        print()
        print('program: %d starts, %d unexpected exits; SIGTERM answered in %s' % (
            self.program.starts, len(crashes),
            ', '.join('%.2f s' % x for x in self.program.term_seconds) or '-'))
        for d in details:
            print('  ' + d)
        lines = self.log_lines()
        if lines:
            print()
            print('diagnostic log (lines per pattern):')
            for p, found in sorted(lines.items()):
                print('  %-18s %d  e.g. %s' % (p, len(found), found[-1][:200]))
        print()
        print('RESULT: %s' % ('PASS' if ok else 'FAIL'))
        return ok

    def cart_problem(self, token, cart):
        expected = self.lengths.get(token)
        if expected is None:
            return 'no length known'
        if abs(cart['length'] - expected) > 0.02:
            return 'length %.3f s in the Carts table, the file has %.3f s' % (cart['length'], expected)
        path = os.path.join(self.carts_folder, cart['file'] or (cart['number'] + '.wav'))
        try:
            with wave.open(path, 'rb') as w:
                seconds = w.getnframes() / w.getframerate()
        except (OSError, wave.Error, EOFError) as e:
            return 'cart file %s unreadable: %s' % (path, e)
        if abs(seconds - expected) > 0.02:
            return 'cart file plays %.3f s, the original %.3f s' % (seconds, expected)
        return ''

    # ---- the run

    def run(self):
        seconds = 120 if self.args.short else self.args.minutes * 60
        try:
            self.start_peers()
            self.profile()
            self.program = Program(self.args.build, self.home, self.work)
            self.program.start()
            schedule = self.schedule(seconds)
            say('run of %d s, seed %d, %d faults planned: %s' % (
                seconds, self.args.seed, len(schedule), ', '.join('%s@%.0f' % (k, t) for t, k in schedule)))
            feeder = threading.Thread(target=self.feeder, args=(self.args.period,), daemon=True)
            feeder.start()
            begin = now()
            for at, kind in schedule:
                while now() - begin < at:
                    time.sleep(0.2)
                self.fault(kind)
            while now() - begin < seconds:
                time.sleep(0.5)
            self.feeding = False
            feeder.join()
            say('feeding stopped: %s' % ', '.join('%s %d' % (s, len(self.fed[s])) for s in self.fed))
            settle_until = now() + self.args.settle
            stable = 0
            while now() < settle_until:
                time.sleep(5)
                done, text = self.settled()
                say('settling: %s' % text)
                if done:
                    stable += 1
                    if stable >= 2:
                        break
                else:
                    stable = 0
            took = self.program.terminate()
            say('the program ended %.2f s after SIGTERM' % took)
            self.program.end_helpers()
            return self.report()
        finally:
            if getattr(self, 'program', None) and self.program.alive():
                self.program.kill9()
                self.program.end_helpers()
            for peer in ('wire', 'http', 'mail', 'ftp', 'pg'):
                if hasattr(self, peer):
                    getattr(self, peer).close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--minutes', type=float, default=10)
    parser.add_argument('--short', action='store_true', help='about 2 minutes with few faults')
    parser.add_argument('--seed', type=int, default=None)
    parser.add_argument('--work', help='the work folder, kept after the run (default: a temporary one, removed)')
    parser.add_argument('--build', default=os.path.join(REPO, 'build'))
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.randrange(1, 1000000)
    args.period = PERIOD
    args.settle = 120 if args.short else 240
    args.build = os.path.abspath(args.build)
    if not os.access(os.path.join(args.build, 'OrvanaNewsCap4'), os.X_OK):
        sys.exit('chaos: no OrvanaNewsCap4 in %s (build first, or give --build)' % args.build)
    if args.work:
        work = os.path.abspath(args.work)
        if os.path.exists(work) and os.listdir(work):
            sys.exit('chaos: the work folder %s is not empty' % work)
        os.makedirs(work, exist_ok=True)
    else:
        work = tempfile.mkdtemp(prefix='orvana-chaos-')
    os.chmod(work, 0o755)
    say('work folder %s, build %s, seed %d' % (work, args.build, args.seed))

    def interrupted(signum, frame):
        raise KeyboardInterrupt('signal %d' % signum)

    # Also when started in the background (SIGINT ignored): the peers and the program are ended.
    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)
    ok = False
    try:
        ok = Station(args, work).run()
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
        else:
            say('work folder kept: %s' % work)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
