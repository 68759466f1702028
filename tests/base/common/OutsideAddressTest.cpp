// Which addresses from outside content may be fetched: never link-local hosts, loopback hosts only for
// content that came from loopback, whatever form the host is written in.
#include "base/common/OutsideAddress.h"

#include <gtest/gtest.h>

using namespace cvGeneral;

TEST(OutsideAddress, LinkLocalNeverLoopbackOnlyFromLoopback)
{
    const struct
    {
        const char* address;
        bool linkLocal;
        bool loopback;
    } cases[] = {
        {"http://169.254.169.254/latest/meta-data", true, false},
        {"http://2852039166/", true, false}, // 169.254.169.254 as one number
        {"http://0xA9FE0101/", true, false},
        {"https://[fe80::1]:8080/a.jpg", true, false},
        {"http://[FEBF::2]/", true, false},
        {"http://[::ffff:169.254.1.1]/", true, false},
        {"http://127.0.0.1:8000/s.txt", false, true},
        {"http://127.1/", false, true},
        {"http://0177.0.0.1/", false, true},
        {"http://LOCALHOST./", false, true},
        {"http://news.localhost/", false, true},
        {"http://[::1]/", false, true},
        {"http://0.0.0.0:8080/", false, true},
        {"http://0/", false, true},
        {"http://user:pw@127.0.0.2/", false, true},
        {"http://169.255.0.1/", false, false},
        {"http://[fec0::1]/", false, false},
        {"http://news.example.org/169.254.1.1", false, false},
        {"https://10.0.0.5/", false, false},
        {"not an address", false, false},
    };
    for (const auto& c : cases) {
        const QString address = QString::fromLatin1(c.address);
        SCOPED_TRACE(c.address);
        // The same host is judged however it is written: dotted, as one number, in hex or octal,
        // as IPv6 with an IPv4 address inside, or as localhost with a trailing dot or a subdomain.
        // A link-local address in the path does not count.
        EXPECT_EQ(IsLinkLocalHost(AddressHost(address)), c.linkLocal);
        EXPECT_EQ(IsLoopbackAddress(address), c.loopback);
        EXPECT_EQ(OutsideAddressRefusal(address, false).isEmpty(), !c.linkLocal && !c.loopback);
        EXPECT_EQ(OutsideAddressRefusal(address, true).isEmpty(), !c.linkLocal);
    }
}
