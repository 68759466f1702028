// The keywords and values of a PostgreSQL connection as the client library's *Params calls take them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace orvana::newsdb {

class PgParameters
{
public:
    void add(const char* keyword, const QString& value)
    {
        keywords_ << QByteArray(keyword);
        values_ << value.toUtf8();
    }

    // The server `host`; with the addresses looked up for it (`numeric`) they are given beside the name,
    // once each: the library connects to them without a look-up of its own and checks the server's
    // certificate against the name.
    void addHost(const QString& host, const QStringList& numeric)
    {
        if (numeric.isEmpty()) {
            add("host", host);
            return;
        }
        add("host", QStringList(numeric.size(), host).join(QLatin1Char(',')));
        add("hostaddr", numeric.join(QLatin1Char(',')));
    }

    // The server part every connection of the station names: its host (see addHost), port, user (when
    // given) and database, without GSSAPI negotiation (it may wait on a ticket service).
    void addServer(const QString& host, const QStringList& numeric, int port, const QString& user,
                   const QString& database)
    {
        addHost(host, numeric);
        add("port", QString::number(port));
        if (!user.isEmpty())
            add("user", user);
        add("dbname", database);
        add("gssencmode", QStringLiteral("disable"));
    }

    // Both lists ended by a null, valid while this object is and nothing is added.
    const char* const* keywords() { return pointers(keywords_, keywordPointers_); }
    const char* const* values() { return pointers(values_, valuePointers_); }

private:
    static const char* const* pointers(const QList<QByteArray>& texts, std::vector<const char*>& out)
    {
        out.clear();
        for (const QByteArray& text : texts)
            out.push_back(text.constData());
        out.push_back(nullptr);
        return out.data();
    }

    QList<QByteArray> keywords_;
    QList<QByteArray> values_;
    std::vector<const char*> keywordPointers_;
    std::vector<const char*> valuePointers_;
};

} // namespace orvana::newsdb
