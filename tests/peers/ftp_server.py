#!/usr/bin/python3
"""An FTP server for the tests: serves one folder to one user on 127.0.0.1.

Prints "PORT <number>" once it listens, and ends when its standard input closes (the test ended).
--no-mlsd takes the MLSD command away, as on servers that only know LIST (MLST stays);
--no-mlst takes MLST and MLSD away; --no-mdtm takes MDTM away (with --no-mlst: a server that gives file
times only in its LIST lines).
--year-form-flag PATH: while the file PATH exists, LIST gives every time in the form "Mon dd  yyyy" that
servers use for files older than six months (the day only), else in the form "Mon dd hh:mm".
--tls-cert and --tls-key make it offer explicit TLS (AUTH TLS) with that certificate. --port listens on a
given port (0: any). --log-commands writes every command it receives (passwords masked) to standard error.
--stall-flag PATH: while the file PATH exists, the server greets new connections and then answers no
command at all (the connection stays open), as a hung server does.
--endless-tree: every folder gets a subfolder "deeper" as it is listed, so the tree goes on as deep as a
client goes (a server that lists a new subfolder in every folder).
--extra-name NAME (repeatable): the listing of every folder also names NAME (a hostile server's
"../../escape1.txt"); the entry is listed as what the path folder/NAME leads to on disk, when that exists.
--throttle N sends the files it serves (not its listings) at no more than about N bytes a second, a few bytes
at a time, as a slow server at the end of a poor line does.
--no-unique: MLSD and MLST give no "unique" fact, as on servers that do not tell a folder's identity (a link to a
folder is then listed as the folder it leads to, and nothing tells the two apart).
--folder-as-file NAME (repeatable): a folder named NAME is listed as a plain file (MLSD "type=file", "-" in
LIST), as a broken server lists it; fetching it fails ("550 Is a directory").
--session-log PATH: appends a line "connect" for every connection and "login <user>" for every login
(USER command) to PATH, flushed at once, so that a test can count the sessions a client opens.
--reply-delay-ms N: every command is answered N milliseconds late (the greeting too), as a distant or
busy server answers; other connections are served meanwhile.
--passive-log PATH: appends a line "passive <ms> <command>" for every passive-mode reply (PASV, EPSV): the
milliseconds from that reply to the client's next command on its connection (the client connects its
data connection in between), and that command.
"""
import argparse
import logging
import os
import stat
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FileProducer, FTPHandler, ThrottledDTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

MONTHS = ['', 'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']


class ListFormFS(AbstractedFS):
    year_form_flag = None
    endless_tree = False
    extra_names = []
    folders_as_files = []

    def listdir(self, path):
        if self.endless_tree:
            os.makedirs(os.path.join(path, 'deeper'), exist_ok=True)
        return list(super().listdir(path)) + list(self.extra_names)

    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        for line in super().format_mlsx(basedir, listing, perms, facts, ignore_err):
            text = line.decode('utf8', 'surrogateescape')
            facts_part, _, name = text.rstrip('\r\n').partition('; ')
            if name in self.folders_as_files:
                line = (facts_part.replace('type=dir', 'type=file') + '; ' + name + '\r\n').encode(
                    'utf8', 'surrogateescape')
            yield line

    def format_list(self, basedir, listing, ignore_err=True):
        if not self.year_form_flag:
            for line in super().format_list(basedir, listing, ignore_err):
                text = line.decode('utf8', 'surrogateescape')
                if text.startswith('d') and text.rstrip('\r\n').rsplit(' ', 1)[-1] in self.folders_as_files:
                    line = ('-' + text[1:]).encode('utf8', 'surrogateescape')
                yield line
            return
        year_form = bool(self.year_form_flag) and os.path.exists(self.year_form_flag)
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                continue
            when = time.gmtime(st.st_mtime)
            stamp = time.strftime('%d  %Y' if year_form else '%d %H:%M', when)
            line = '%s %3s %-8s %-8s %8s %s %s %s\r\n' % (
                stat.filemode(st.st_mode), st.st_nlink, 'owner', 'group', st.st_size,
                MONTHS[when.tm_mon], stamp, name)
            yield line.encode('utf8', self.cmd_channel.unicode_errors)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--user', required=True)
    parser.add_argument('--password', required=True)
    parser.add_argument('--no-mlsd', action='store_true')
    parser.add_argument('--no-mlst', action='store_true')
    parser.add_argument('--no-mdtm', action='store_true')
    parser.add_argument('--year-form-flag')
    parser.add_argument('--tls-cert', default='')
    parser.add_argument('--tls-key', default='')
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--log-commands', action='store_true')
    parser.add_argument('--stall-flag')
    parser.add_argument('--endless-tree', action='store_true')
    parser.add_argument('--extra-name', action='append', default=[])
    parser.add_argument('--throttle', type=int, default=0)
    parser.add_argument('--no-unique', action='store_true')
    parser.add_argument('--folder-as-file', action='append', default=[])
    parser.add_argument('--session-log')
    parser.add_argument('--reply-delay-ms', type=int, default=0)
    parser.add_argument('--passive-log')
    args = parser.parse_args()

    logging.basicConfig(level=logging.ERROR, stream=sys.stderr, format='%(message)s')
    logging.getLogger('pyftpdlib').setLevel(logging.DEBUG if args.log_commands else logging.ERROR)

    removed = set()
    if args.no_mlsd or args.no_mlst:
        removed.add('MLSD')
    if args.no_mlst:
        removed.add('MLST')
    if args.no_mdtm:
        removed.add('MDTM')

    base = TLS_FTPHandler if args.tls_cert else FTPHandler

    stall_flag = args.stall_flag

    no_unique = args.no_unique
    session_log = args.session_log
    delay = args.reply_delay_ms / 1000.0

    passive_log = args.passive_log

    def note(line, path=session_log):
        if path:
            with open(path, 'a', encoding='utf-8') as log:
                log.write(line + '\n')

    class Handler(base):
        proto_cmds = {k: v for k, v in base.proto_cmds.items() if k not in removed}

        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            if no_unique:
                self._current_facts = [f for f in self._current_facts if f != 'unique']
                self._available_facts = [f for f in self._available_facts if f != 'unique']

        def on_connect(self):
            note('connect')
            super().on_connect()

        def ftp_USER(self, line):
            note('login ' + line)
            return super().ftp_USER(line)

        def ftp_PASV(self, line):
            super().ftp_PASV(line)
            self._passive_at = time.monotonic()

        def ftp_EPSV(self, line):
            super().ftp_EPSV(line)
            self._passive_at = time.monotonic()

        def pre_process_command(self, line, cmd, arg):
            at = getattr(self, '_passive_at', None)
            if at is not None:
                self._passive_at = None
                note('passive %d %s' % (round((time.monotonic() - at) * 1000), cmd), passive_log)
            return super().pre_process_command(line, cmd, arg)

        def handle(self):
            if delay <= 0:
                return super().handle()
            # The greeting goes late too.
            self.ioloop.call_later(delay, super().handle, _errback=self.handle_error)

        def found_terminator(self):
            if stall_flag and os.path.exists(stall_flag):
                self._in_buffer = []
                self._in_buffer_len = 0
                return
            if delay <= 0:
                return super().found_terminator()
            # The command is taken now and answered late; the commands a client sends meanwhile wait in
            # their order.
            line = b''.join(self._in_buffer)
            self._in_buffer = []
            self._in_buffer_len = 0
            self._late = getattr(self, '_late', [])
            self._late.append(line)
            if len(self._late) == 1:
                self.ioloop.call_later(delay, self._answer_late, _errback=self.handle_error)

        def _answer_late(self):
            if self._closed:
                return
            line = self._late.pop(0)
            self._in_buffer = [line]
            self._in_buffer_len = len(line)
            super().found_terminator()
            if self._late:
                self.ioloop.call_later(delay, self._answer_late, _errback=self.handle_error)

    if args.throttle > 0:
        class Slow(ThrottledDTPHandler):
            write_limit = args.throttle

            def push_with_producer(self, producer):
                # Files go slowly, listings as fast as they can.
                self.write_limit = args.throttle if isinstance(producer, FileProducer) else 0
                super().push_with_producer(producer)

        Handler.dtp_handler = Slow

    if args.tls_cert:
        Handler.certfile = args.tls_cert
        Handler.keyfile = args.tls_key or None

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm='elradfmwMT')
    Handler.authorizer = authorizer
    Handler.use_gmt_times = True
    ListFormFS.year_form_flag = args.year_form_flag
    ListFormFS.endless_tree = args.endless_tree
    ListFormFS.extra_names = args.extra_name
    ListFormFS.folders_as_files = args.folder_as_file
    Handler.abstracted_fs = ListFormFS
    server = FTPServer(('127.0.0.1', args.port), Handler)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print('PORT %d' % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
