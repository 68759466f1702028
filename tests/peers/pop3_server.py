#!/usr/bin/python3
"""A POP3 server for the tests: dovecot on 127.0.0.1 with a configuration of its own in a fresh folder.

One mailbox, --user with --password (a passwd-file), stored as a Maildir; every file of --messages (when
given) is delivered into it, in the order of the file names. With --tls the server offers STLS on its
plain port and also listens for POP3 over TLS, with a certificate for 127.0.0.1 and localhost that
openssl makes at start (and that a client must be told to trust); without it the server has no TLS at
all. As root the mail is served as the user "nobody", whom dovecot lets read the folder.

Prints "TLSPORT <port>" (0 without --tls), "CERT <certificate file>", "MAILDIR <folder>" and, last,
"PORT <plain port>" once it answers, and stops dovecot and removes its folder when its standard input
closes (the test ended).

--list-size-cap BYTES puts a proxy of its own on the plain port, in front of dovecot: it lists every
message as at most BYTES long (a server that under-reports sizes; only in plain POP3, not after STLS)
and writes each command it passes on to standard error as "<- COMMAND ARGS" (a password as "****").
"""
import argparse
import os
import grp
import re
import threading
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_for_port(port, process, deadline):
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(('127.0.0.1', port), timeout=1) as s:
                s.settimeout(5)
                if s.recv(64).startswith(b'+OK'):
                    return True
        except OSError:
            time.sleep(0.05)
    return False


def make_certificate(folder):
    cert = os.path.join(folder, 'cert.pem')
    key = os.path.join(folder, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                    '-subj', '/CN=localhost', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
                    '-keyout', key, '-out', cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(key, 0o600)
    return cert, key


def start_size_proxy(target_port, cap):
    """Listens on a free port of 127.0.0.1 and relays each connection to dovecot's plain port, listing
    message sizes of at most `cap`. Returns the port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    size_line = re.compile(rb'^(\+OK )?(\d+) (\d+)(\r?\n)$')

    def relay(client):
        try:
            upstream = socket.create_connection(('127.0.0.1', target_port), timeout=30)
            upstream.settimeout(None)
        except OSError:
            client.close()
            return
        state = {'last': b''}

        def commands():
            try:
                for line in client.makefile('rb'):
                    word = line.split(b' ', 1)[0].strip().upper()
                    state['last'] = word
                    shown = b'PASS ****' if word == b'PASS' else line.strip()
                    sys.stderr.write('<- %s\n' % shown.decode('latin-1'))
                    sys.stderr.flush()
                    upstream.sendall(line)
            except OSError:
                pass
            try:
                upstream.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        def answers():
            try:
                for line in upstream.makefile('rb'):
                    m = size_line.match(line) if state['last'] == b'LIST' else None
                    if m:
                        line = (m.group(1) or b'') + m.group(2) + b' ' + \
                            str(min(int(m.group(3)), cap)).encode() + m.group(4)
                    client.sendall(line)
            except OSError:
                pass
            try:
                client.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=commands, daemon=True).start()
        threading.Thread(target=answers, daemon=True).start()

    def accept():
        while True:
            client, _ = listener.accept()
            relay(client)

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--user', required=True)
    parser.add_argument('--password', required=True)
    parser.add_argument('--messages', default='')
    parser.add_argument('--tls', action='store_true')
    parser.add_argument('--list-size-cap', type=int, default=0)
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix='orvana-pop3-')
    os.chmod(root, 0o755)
    if os.getuid() == 0:
        mail_user = pwd.getpwnam('nobody')
        login_user, internal_user, internal_group = 'dovenull', 'dovecot', 'dovecot'
    else:
        mail_user = pwd.getpwuid(os.getuid())
        login_user = internal_user = mail_user.pw_name
        internal_group = grp.getgrgid(os.getgid()).gr_name

    maildir = os.path.join(root, 'mail', args.user)
    for sub in ('new', 'cur', 'tmp'):
        os.makedirs(os.path.join(maildir, sub))
    if args.messages:
        for n, name in enumerate(sorted(os.listdir(args.messages))):
            # Maildir names: a time, a unique part and the host; their order is the delivery order.
            target = os.path.join(maildir, 'new', '%d.M%06dP%d.orvana-test' % (1700000000 + n, n, os.getpid()))
            shutil.copyfile(os.path.join(args.messages, name), target)

    with open(os.path.join(root, 'passwd'), 'w') as f:
        f.write('%s:{PLAIN}%s::::::\n' % (args.user, args.password))

    port = free_port()
    tls_port = free_port() if args.tls else 0
    ssl_lines = ['ssl = no']
    listeners = 'inet_listener pop3 {\n    address = 127.0.0.1\n    port = %d\n  }\n' % port
    cert = ''
    if args.tls:
        cert, key = make_certificate(root)
        ssl_lines = ['ssl = yes', 'ssl_cert = <%s' % cert, 'ssl_key = <%s' % key]
        listeners += '  inet_listener pop3s {\n    address = 127.0.0.1\n    port = %d\n    ssl = yes\n  }\n' \
            % tls_port

    config = os.path.join(root, 'dovecot.conf')
    with open(config, 'w') as f:
        f.write('\n'.join([
            'base_dir = %s/run' % root,
            'state_dir = %s/state' % root,
            'log_path = %s/dovecot.log' % root,
            'protocols = pop3',
            'listen = 127.0.0.1',
            'default_login_user = %s' % login_user,
            'default_internal_user = %s' % internal_user,
            'default_internal_group = %s' % internal_group,
            'first_valid_uid = %d' % mail_user.pw_uid,
            'disable_plaintext_auth = no',
            'auth_mechanisms = plain login',
            'mail_location = maildir:%s/mail/%%u' % root,
            'pop3_uidl_format = %08Xu%08Xv',
            'passdb {\n  driver = passwd-file\n  args = %s/passwd\n}' % root,
            'userdb {\n  driver = static\n  args = uid=%d gid=%d home=%s/mail/%%u\n}'
            % (mail_user.pw_uid, mail_user.pw_gid, root),
            'service pop3-login {\n  %s}' % listeners,
            'service anvil {\n  chroot =\n}',
            'service pop3-login {\n  chroot =\n}',
            'service imap-login {\n  chroot =\n}',
        ] + ssl_lines) + '\n')
    if os.getuid() == 0:
        for folder, _, files in os.walk(os.path.join(root, 'mail')):
            os.chown(folder, mail_user.pw_uid, mail_user.pw_gid)
            for name in files:
                os.chown(os.path.join(folder, name), mail_user.pw_uid, mail_user.pw_gid)

    dovecot = subprocess.Popen(['/usr/sbin/dovecot', '-F', '-c', config],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=sys.stderr)

    def stop():
        if dovecot.poll() is None:
            dovecot.send_signal(signal.SIGTERM)
            try:
                dovecot.wait(10)
            except subprocess.TimeoutExpired:
                dovecot.kill()
                dovecot.wait()
        shutil.rmtree(root, ignore_errors=True)

    if not wait_for_port(port, dovecot, time.monotonic() + 30):
        try:
            with open(os.path.join(root, 'dovecot.log')) as log:
                sys.stderr.write(log.read())
        except OSError:
            pass
        stop()
        sys.exit(1)
    print('TLSPORT %d' % tls_port)
    print('CERT %s' % cert)
    print('MAILDIR %s' % maildir)
    if args.list_size_cap:
        port = start_size_proxy(port, args.list_size_cap)
    print('PORT %d' % port, flush=True)
    try:
        sys.stdin.read()
    finally:
        stop()


if __name__ == '__main__':
    main()
