#pragma once

namespace orvana {

// What the playout and news-database libraries may ask of the program that hosts them. Least form
// until the host members are built: the libraries only hold the host; they call nothing on it yet.
class IPlaySysCallback
{
public:
    virtual ~IPlaySysCallback() = default;
};

} // namespace orvana
