#pragma once

#include "base/core/SystemInformation.h"

#include <QString>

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

} // namespace orvana::newsdb::parts
