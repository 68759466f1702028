#pragma once

// The one way the tests start a peer: a server or another program at the far end of what a test drives
// (the servers of tests/peers, dovecot and PostgreSQL through their scripts there, socat, a small Python
// sender, a helper program of the build), on 127.0.0.1 for the length of the test.
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

class PeerProcess
{
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // Ends the peer: closes its standard input (the scripts of tests/peers then stop what they started
    // and end) or, after endByTerminate, sends it SIGTERM; kills it when it has not ended within a minute.
    ~PeerProcess();

    // Lets what the peer writes to its standard error through to the test's own (before start; errors()
    // then has nothing).
    void forwardErrors();
    // For a program that does not read its standard input (socat, a helper program): the end sends it
    // SIGTERM instead of closing its input.
    void endByTerminate();

    // Starts tests/peers/<script> with the system's Python and `args`, and reads its announcement: lines
    // "KEY value" (see value()) ending with "PORT <n>". False (see errors()) when it does not come up.
    // The tests reach their servers directly, whatever proxy the machine names.
    bool start(const QString& script, const QStringList& args);
    // Starts `program` with `args`; false when it could not be started.
    bool startProgram(const QString& program, const QStringList& args);
    // Starts the Python program `code` with `args` (sys.argv[1:]); false when it could not be started.
    bool startPython(const QString& code, const QStringList& args = {});

    // A value of the announcement ("" when it named no `key`).
    QString value(const QByteArray& key) const { return values_.value(key); }
    // The next line the peer wrote to its standard output, without its end; waits up to `waitMs` for it
    // (0: only what is there). Empty when none came.
    QString readLine(int waitMs = 60000);
    // The same, with this thread's events running while it waits (for a line that work of this thread
    // makes the peer write).
    QString awaitLine(int waitMs = 60000);
    // Writes `bytes` to the peer's standard input.
    void write(const QByteArray& bytes);
    // Waits up to `waitMs` for the peer to end by itself, letting the test's events run meanwhile. True
    // when it ended normally with exit code 0.
    bool waitForEnd(int waitMs = 120000);
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // What the peer wrote to its standard error so far; waits up to `waitMs` for more when none.
    QString errors(int waitMs = 0);

    quint16 port = 0;

private:
    QProcess process_;
    QMap<QByteArray, QString> values_;
    bool terminate_ = false;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
quint16 closedPort();

// A self-signed certificate for 127.0.0.1 made by openssl in `folder` ("cert.pem" and "key.pem"). False
// when openssl could not make it.
bool makeSelfSignedCertificate(const QString& folder, QString& cert, QString& key);

// The same, trusted by the program's transfers of this process (CURL_CA_BUNDLE).
bool makeTestCertificate(const QString& folder, QString& cert, QString& key);
