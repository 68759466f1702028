#pragma once

#include "PeerProcess.h"

#include <QString>

namespace supportfiletest {

// The support upload service of the tests: an HTTPS server on 127.0.0.1 (tests/peers/upload_server.py)
// with a certificate made for the test. Stopped when the object goes.
class UploadServer
{
public:
    // Stores what it receives in `folder`.
    explicit UploadServer(const QString& folder);

    bool isRunning() const { return port_ != 0; }
    QString url(const QString& path = QStringLiteral("upload")) const;
    // The certificate the server shows (to be trusted through CURL_CA_BUNDLE).
    QString certificate() const { return certificate_; }
    // The body of the n-th package received (from 1); empty when there is none.
    QByteArray received(int n) const;
    QString headers(int n) const;
    int count() const;

private:
    PeerProcess process_;
    QString folder_;
    QString certificate_;
    quint16 port_ = 0;
};

// Runs a program and returns its standard output; `ok` False when it failed.
QByteArray run(const QString& program, const QStringList& args, bool* ok = nullptr);

} // namespace supportfiletest
