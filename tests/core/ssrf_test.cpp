// The address guard of web fetches: how addresses classify, in every form
// that can name a private one, and what a URL check lets through.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/ssrf.h"

namespace corvexa::core::http {
namespace {

TEST(Ssrf, AddressesClassifyInEveryForm) {
  const std::pair<std::string_view, AddressClass> cases[] = {
      {"8.8.8.8", AddressClass::Public},
      {"2001:4860:4860::8888", AddressClass::Public},
      {"127.0.0.1", AddressClass::Private},
      {"127.255.0.9", AddressClass::Private},
      {"0.0.0.0", AddressClass::Private},
      {"10.0.0.1", AddressClass::Private},
      {"172.16.5.4", AddressClass::Private},
      {"172.32.0.1", AddressClass::Public},
      {"192.168.1.1", AddressClass::Private},
      {"100.64.0.1", AddressClass::Private},
      {"224.0.0.1", AddressClass::Private},
      {"255.255.255.255", AddressClass::Private},
      {"::1", AddressClass::Private},
      {"::", AddressClass::Private},
      {"fc00::1", AddressClass::Private},
      {"fd12::1", AddressClass::Private},
      {"::ffff:127.0.0.1", AddressClass::Private},
      {"::ffff:10.1.2.3", AddressClass::Private},
      {"::127.0.0.1", AddressClass::Private},
      {"64:ff9b::a00:1", AddressClass::Private},
      {"169.254.169.254", AddressClass::Metadata},
      {"::ffff:169.254.169.254", AddressClass::Metadata},
      {"fe80::1", AddressClass::Metadata},
      {"fd00:ec2::254", AddressClass::Metadata},
      {"localhost", AddressClass::Invalid},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(classify_address(address), expected) << address;
}

TEST(Ssrf, UrlsPassOnlyWithPublicOrExemptedAddresses) {
  struct Case {
    std::string url;
    std::vector<std::string> allowed;
    bool passes;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/x", {}, false},
      {"http://[::1]/", {}, false},
      {"http://[::ffff:7f00:1]/", {}, false},
      {"http://0x7f000001/", {}, false},
      {"http://2130706433/", {}, false},
      {"http://localhost/", {}, false},
      {"http://169.254.169.254/latest/meta-data/", {}, false},
      {"http://10.0.0.1/", {}, false},
      {"file:///etc/passwd", {}, false},
      {"gopher://127.0.0.1/", {"127.0.0.1"}, false},
      {"not a url", {}, false},
      {"http://127.0.0.1:8080/x", {"127.0.0.1"}, true},
      {"http://127.0.0.5/", {"127.0.0.0/8"}, true},
      {"http://localhost/", {"LOCALHOST"}, true},
      {"http://10.0.0.1/", {"10.0.0.0/33"}, false},
      // Cloud metadata stays refused whatever the exemptions say.
      {"http://169.254.169.254/", {"169.254.169.254", "169.254.0.0/16"}, false},
  };
  for (const Case& c : cases) {
    const auto checked = check_ssrf(c.url, c.allowed);
    EXPECT_EQ(checked.has_value(), c.passes) << c.url << (checked ? "" : ": " + checked.error());
    // Callers can tell a refusal by this prefix, which malformed URLs and wrong schemes carry too.
    if (!checked) EXPECT_TRUE(checked.error().starts_with("SSRF blocked: ")) << checked.error();
  }
}

// The pin ties the name and port to the addresses that were checked, so a later lookup of the name
// cannot lead the connection elsewhere.
TEST(Ssrf, ANamedHostIsPinnedToTheAddressesChecked) {
  const std::vector<std::string> allowed = {"localhost"};
  const auto checked = check_ssrf("http://localhost:9/", allowed);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(checked->literal);
  EXPECT_TRUE(checked->pin().starts_with("localhost:9:")) << checked->pin();
  // A search rather than an exact match, because localhost may also resolve to ::1.
  EXPECT_NE(checked->pin().find("127.0.0.1"), std::string::npos) << checked->pin();
  const auto literal = check_ssrf("http://127.0.0.1/", std::vector<std::string>{"127.0.0.1"});
  ASSERT_TRUE(literal);
  // A literal address needs no lookup, so there is nothing to pin.
  EXPECT_EQ(literal->pin(), "");
  // The URL names no port, so the default for http is filled in.
  EXPECT_EQ(literal->port, 80);
}

}  // namespace
}  // namespace corvexa::core::http
