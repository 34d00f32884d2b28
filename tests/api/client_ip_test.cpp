// Which addresses count as loopback, and the IPv4 address behind an
// IPv4-mapped IPv6 one.

#include "api/middleware/client_ip.h"

#include <gtest/gtest.h>

namespace corvexa::api {
namespace {

TEST(IpAddressLoopback, TableOfAddresses) {
  struct Row {
    const char* text;
    bool loopback;
    const char* unmapped;
  };
  const Row rows[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"127.255.3.4", true, "127.255.3.4"},
      {"::1", true, "::1"},
      {"::ffff:127.0.0.1", true, "127.0.0.1"},
      {"::ffff:127.9.9.9", true, "127.9.9.9"},
      {"::ffff:192.0.2.1", false, "192.0.2.1"},
      {"::127.0.0.1", false, "::127.0.0.1"},  // IPv4-compatible, not mapped
      {"192.0.2.1", false, "192.0.2.1"},
      {"::", false, "::"},
      {"fe80::1", false, "fe80::1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto address = IpAddress::parse(row.text);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->is_loopback(), row.loopback);
    EXPECT_EQ(address->unmapped().text(), row.unmapped);
  }
}

}  // namespace
}  // namespace corvexa::api
