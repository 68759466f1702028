#pragma once

#include "base/core/SystemInformation.h"
#include "services/newsdb/SqlConnection.h"

#include <QString>

#include <algorithm>
#include <vector>

// Small helpers shared by the files that make up the News Database's calls.
namespace orvana::newsdb::parts {

// This computer's name, as every event line and source row carries it.
inline QString computerName()
{
    return SystemInformation::instance().ComputerName_get();
}

// The name in double quotes, as identifiers stand in statements.
inline QString quoted(const char* name)
{
    return QLatin1Char('"') + QLatin1String(name) + QLatin1Char('"');
}

// Runs reads that stand each on its own as one request (on a server one round trip): one result each,
// as if each had run alone. Once one fails the request ends there, so those after it run again one by
// one, each with its own outcome.
inline std::vector<SqlResult> readTogether(SqlConnection& connection,
                                           const std::vector<SqlConnection::Statement>& statements)
{
    std::vector<SqlResult> results = connection.execPipeline(statements);
    const auto failed =
        std::find_if(results.begin(), results.end(), [](const SqlResult& r) { return !r.ok(); });
    if (failed != results.end())
        for (auto i = std::size_t(failed - results.begin()) + 1; i < results.size(); ++i)
            results[i] = connection.exec(statements[i].sql, statements[i].values);
    return results;
}

} // namespace orvana::newsdb::parts
