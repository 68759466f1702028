#!/usr/bin/python3
"""An SMTP server for the tests: keeps every message it accepts as a file in a folder.

Each file holds the envelope ("MAIL FROM:", "RCPT TO:" per recipient, "AUTH:" with the user name that
logged in or "-") and, after an empty line, the message as received. Logins are checked against
--user/--password when given. Prints "PORT <number>" once it listens, and ends when its standard
input closes (the test ended). --tls-cert and --tls-key make it offer STARTTLS with that certificate;
--port listens on a given port (0: any). Every login it accepts or refuses is counted in the file
"logins" of the folder, one line each.
"""
import argparse
import asyncio
import os
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Keeper:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        login = getattr(session, 'login_data', None)
        head = ['MAIL FROM: %s' % envelope.mail_from]
        head += ['RCPT TO: %s' % r for r in envelope.rcpt_tos]
        head.append('AUTH: %s' % (login.decode() if isinstance(login, bytes) else (login or '-')))
        data = ('\n'.join(head) + '\n\n').encode() + envelope.original_content
        name = os.path.join(self.folder, '%03d.eml' % self.count)
        with open(name + '.part', 'wb') as f:
            f.write(data)
        os.rename(name + '.part', name)
        return '250 Message accepted'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--folder', required=True)
    parser.add_argument('--user', default='')
    parser.add_argument('--password', default='')
    parser.add_argument('--tls-cert', default='')
    parser.add_argument('--tls-key', default='')
    parser.add_argument('--port', type=int, default=0)
    args = parser.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        with open(os.path.join(args.folder, 'logins'), 'a') as f:
            f.write('login tls=%s\n' % ('yes' if session.ssl is not None else 'no'))
        ok = (isinstance(auth_data, LoginPassword) and args.user
              and auth_data.login == args.user.encode() and auth_data.password == args.password.encode())
        return AuthResult(success=bool(ok), handled=False, auth_data=auth_data if ok else None)

    keeper = Keeper(args.folder)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    tls = None
    if args.tls_cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key or None)
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(keeper, authenticator=authenticator, auth_require_tls=False, hostname='peer.test',
                     tls_context=tls, require_starttls=False),
        '127.0.0.1', args.port))

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print('PORT %d' % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == '__main__':
    main()
