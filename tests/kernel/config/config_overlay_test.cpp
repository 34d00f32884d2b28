/*
 * Checks how one JSON document is laid over another at the top level, comparing dumped text so
 * that the order of the keys counts too.
 */
#include "kernel/config/config_overlay.h"

#include <gtest/gtest.h>

namespace corvexa::kernel {
namespace {

TEST(OverlayDocument, SectionsAreReplacedWholeAndAliasesDropTheOtherSpelling) {
  struct Case {
    const char* destination;
    const char* source;
    const char* result;
  };
  // In the first case memory loses x and y because the section is replaced and not merged, yet it
  // keeps its place before b, and the new key c goes to the end. In the second, listen_addr
  // removes api_listen and lands after x. When either side is not an object, the source replaces
  // the destination entirely.
  for (const Case& c : {
           Case{R"({"a":1,"memory":{"x":1,"y":2},"b":2})", R"({"memory":{"y":3},"c":4})",
                R"({"a":1,"memory":{"y":3},"b":2,"c":4})"},
           Case{R"({"api_listen":"h:1","x":1})", R"({"listen_addr":"h:2"})", R"({"x":1,"listen_addr":"h:2"})"},
           Case{R"({"listen_addr":"h:1"})", R"({"api_listen":"h:2"})", R"({"api_listen":"h:2"})"},
           Case{R"({"approval":{"a":1}})", R"({"approval_policy":{"b":1}})", R"({"approval_policy":{"b":1}})"},
           Case{R"({"approval_policy":{"a":1}})", R"({"approval":{"b":1}})", R"({"approval":{"b":1}})"},
           // Both spellings in the source: the later one stands, as if laid one after the other.
           Case{R"({"api_listen":"h:1"})", R"({"api_listen":"h:2","listen_addr":"h:3"})", R"({"listen_addr":"h:3"})"},
           Case{R"({"a":1})", R"([1])", R"([1])"},
           Case{R"(5)", R"({"a":1})", R"({"a":1})"},
       }) {
    SCOPED_TRACE(c.source);
    Json destination = Json::parse(c.destination);
    overlay_document(destination, Json::parse(c.source));
    EXPECT_EQ(dump_json(destination), c.result);
  }
}

}  // namespace
}  // namespace corvexa::kernel
