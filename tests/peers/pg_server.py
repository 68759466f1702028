#!/usr/bin/python3
"""A PostgreSQL server of one test's own: the throw-away cluster of pg-fixture in the folder given, for the
tests that take their server away. The shared server of the "pg" fixture is never touched.

Prints "CONNECTION <setting>" ("postgresql://user@127.0.0.1:port/") and, last, "PORT <n>" once the server
answers (exits 1 when it did not start). Then reads commands, one a line: "restart", "halt" (stopped, its
cluster kept) or "resume" (started again on the same port), and answers each with "ok" or "failed". Stops
the server and removes its folder when its standard input closes (the test ended). With "durable" after
the folder the server syncs its commits to the disk (see pg-fixture), for the benchmarks.
"""
import os
import subprocess
import sys

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'pg-fixture')


def fixture(action, folder):
    # What pg-fixture says goes to standard error: standard output carries only this peer's own lines.
    return subprocess.run(['bash', FIXTURE, action, folder] + sys.argv[2:3], stdin=subprocess.DEVNULL,
                          stdout=sys.stderr).returncode == 0


def main():
    folder = sys.argv[1]
    try:
        if not fixture('start', folder):
            sys.exit(1)
        with open(os.path.join(folder, 'connection')) as f:
            print('CONNECTION %s' % f.read().strip())
        with open(os.path.join(folder, 'port')) as f:
            print('PORT %s' % f.read().strip(), flush=True)
        for line in sys.stdin:
            command = line.strip()
            done = command in ('restart', 'halt', 'resume') and fixture(command, folder)
            print('ok' if done else 'failed', flush=True)
    finally:
        fixture('stop', folder)


if __name__ == '__main__':
    main()
