// Records read straight from JSON text: the direct readers must give exactly
// what parse_json and the tree codecs give (the value, or no value at all, in
// which case from_json_direct answers with the tree's own error, its key
// path, span, line and column), on documents of every shape, on refusals of
// every kind and on every damaged copy of a document.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/serde/json_direct.h"
#include "core/serde/serde.h"

namespace corvexa::core::serde::json_direct {
namespace {

enum class Mood { Calm, Loud };
constexpr auto serde_describe(Tag<Mood>) { return enumeration<Mood>("Mood", {{Mood::Calm, "calm"}, {Mood::Loud, "loud"}}); }

struct Say {
  std::string text;
  std::optional<Json> meta;
  friend bool operator==(const Say&, const Say&) = default;
};
constexpr auto serde_describe(Tag<Say>) {
  return record<Say>("Say", field("text", &Say::text), field("meta", &Say::meta).omit_if_none());
}
struct Ask {
  std::string id;
  std::uint8_t tries = 1;
  double weight = 0;
  friend bool operator==(const Ask&, const Ask&) = default;
};
constexpr auto serde_describe(Tag<Ask>) {
  return record<Ask>("Ask", field("id", &Ask::id), field("tries", &Ask::tries).defaulted(),
                     field("weight", &Ask::weight).alias("w").defaulted());
}
struct Blank {
  friend bool operator==(const Blank&, const Blank&) = default;
};
constexpr auto serde_describe(Tag<Blank>) { return record<Blank>("Blank"); }

struct Part {
  std::variant<Say, Ask, Blank> value;
  friend bool operator==(const Part&, const Part&) = default;
};
constexpr auto serde_describe(Tag<Part>) {
  return internally_tagged("Part", "type", &Part::value, alternative<Say>("Say", "say"), alternative<Ask>("Ask", "ask"),
                           alternative<Blank>("Blank", "blank").otherwise());
}

struct Content {
  std::variant<std::string, std::vector<Part>> value;
  friend bool operator==(const Content&, const Content&) = default;
};
constexpr auto serde_describe(Tag<Content>) {
  return untagged("Content", &Content::value, alternative<std::string>("Text"),
                  alternative<std::vector<Part>>("Parts"));
}

struct Post {
  Mood mood = Mood::Calm;
  Content content;
  bool pinned = false;
  std::optional<Timestamp> at;
  std::int16_t delta = 0;
  std::optional<std::uint32_t> level;
  std::vector<std::string> tags;
  std::map<std::string, int> counts;
  float ratio = 0;
  friend bool operator==(const Post&, const Post&) = default;
};
constexpr auto serde_describe(Tag<Post>) {
  return record<Post>("Post", field("mood", &Post::mood), field("content", &Post::content),
                      field("pinned", &Post::pinned).defaulted(), field("at", &Post::at).omit_if_none(),
                      field("delta", &Post::delta).defaulted(), field("level", &Post::level).null_as_absent(),
                      field("tags", &Post::tags).lenient().defaulted(), field("counts", &Post::counts).defaulted(),
                      field("ratio", &Post::ratio).defaulted());
}

// A request body that takes no key it does not know.
struct Strict {
  std::string name;
  std::optional<std::string> note;
};
constexpr auto serde_describe(Tag<Strict>) {
  return record<Strict>("Strict", field("name", &Strict::name), field("note", &Strict::note)).deny_unknown_keys();
}

// Read through the tree, each for its own reason: a catch-all, a Value.
struct Open {
  std::string name;
  std::map<std::string, Json> rest;
};
constexpr auto serde_describe(Tag<Open>) {
  return record<Open>("Open", field("name", &Open::name), catch_all(&Open::rest));
}
struct Raw {
  Value schema;
};
constexpr auto serde_describe(Tag<Raw>) { return record<Raw>("Raw", field("schema", &Raw::schema).defaulted()); }

template <class Type>
std::string outcome(const std::expected<Type, Error>& r) {
  if (r) return "value " + to_json(*r);
  return "error " + r.error().display() + " @" + r.error().path_text() + " [" + std::to_string(r.error().span.begin) +
         "," + std::to_string(r.error().span.end) + ")";
}

// The direct way gives what the tree way gives; a value it settles is the
// tree's value. True when the direct readers settled the text.
template <class Type>
bool expect_same(std::string_view text) {
  const auto direct = read_json_direct<Type>(text);
  const auto tree = from_json<Type>(text);
  if (direct) {
    EXPECT_TRUE(tree.has_value()) << text << ": direct read a value the tree refuses: " << outcome(tree);
    if (tree) {
      EXPECT_EQ(to_json(*direct), to_json(*tree)) << text;
    }
  }
  EXPECT_EQ(outcome(from_json_direct<Type>(text)), outcome(tree)) << text;
  return direct.has_value();
}

TEST(SerdeJsonDirect, SettlesEveryDeclaredShapeWithoutTheTree) {
  struct Case {
    std::string_view text;
    bool direct;  // settled without the tree
  };
  const Case cases[] = {
      {R"({"mood":"calm","content":"hello","at":"2026-01-02T03:04:05Z","level":3,"tags":["x","y"]})", true},
      {R"({"mood":"loud","content":[{"type":"say","text":"n","meta":{"a":[1,{"b":null}]}},)"
       R"({"type":"ask","id":"c","tries":3,"w":0.5},{"type":"blank"}],"pinned":true,"delta":-7,"ratio":0.25,)"
       R"("counts":{"k":2}})",
       true},
      // Forms only readers take: an unknown tag taken by the alternative that
      // takes every other, positional records, a tag as a position, unknown keys.
      {R"({"mood":"calm","content":[{"type":"zzz","x":1}],"extra":{"deep":[1,2]}})", true},
      {R"(["loud",[["ask","q",2]],true])", true},
      {R"({"mood":"calm","content":[[1,"q"]]})", true},
      {R"({"mood":"calm","content":"x","level":null,"tags":7})", true},
      {R"({"mood":{"loud":null},"content":"x"})", true},
      // The tag not first: the tree way, with the same value.
      {R"({"mood":"calm","content":[{"text":"t","type":"say"}]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(expect_same<Post>(c.text), c.direct) << c.text;
  EXPECT_TRUE(expect_same<std::vector<Post>>(R"([{"mood":"calm","content":""},{"mood":"loud","content":[]}])"));
  EXPECT_TRUE(expect_same<Strict>(R"({"name":"a","note":null})"));
  // A record with a catch-all is read by its tree codec from a tree of its
  // own value; one holding a Value (which keeps its spans) only by the tree
  // of the whole text.
  EXPECT_TRUE(expect_same<std::vector<Open>>(R"([{"name":"a","other":[1]}])"));
  EXPECT_FALSE(read_json_direct<Raw>(R"({"schema":{"type":"object"}})"));
}

TEST(SerdeJsonDirect, RefusalsKeepTheTreesTextPathAndPosition) {
  const std::string_view cases[] = {
      R"({"mood":"sad","content":"x"})",                       // unknown variant
      R"({"mood":0,"content":"x"})",                           // no position in JSON
      R"({"mood":"calm","content":true})",                     // no alternative matches
      R"({"mood":"calm","content":"x","mood":"loud"})",        // duplicate field
      R"({"content":"x"})",                                    // missing field
      R"({"mood":"calm","content":[{"x":1}]})",                // part without its tag
      R"({"mood":"calm","content":[{"type":"ask","type":"ask","id":"q"}]})",  // the tag again
      R"({"mood":"calm","content":[{"type":"ask","id":"q","tries":300}]})",   // beyond u8
      R"({"mood":"calm","content":[{"type":"ask","id":"q","tries":1.0}]})",   // a float for an integer
      R"({"mood":"calm","content":"x","delta":-32769})",       // beyond i16
      R"({"mood":"calm","content":"x","at":"yesterday"})",     // bad timestamp
      R"({"mood":"calm","content":"x","level":-1})",           // negative for unsigned
      R"(["calm","x",false,null,0,null,[],{},0,"surplus"])",   // surplus positional item
      R"(["calm"])",                                           // required item missing
      R"({"mood":"calm","content":[["ask"]]})",                // positional part, id missing
      "[1, 2",                                                 // not JSON at all
      "{\"mood\":\"calm\",\n  \"content\": \"x\",\n  \"ratio\": \"high\"}",  // line and column
      "7",
  };
  for (const std::string_view c : cases) expect_same<Post>(c);
  // A Json field nested past its own bound, inside a document within the
  // text's bound: refused by the field's tree codec.
  for (const int levels : {kJsonValueMaxDepth - 2, kJsonValueMaxDepth + 2}) {
    const std::string text = R"({"mood":"calm","content":[{"type":"say","text":"t","meta":)" +
                             std::string(levels, '[') + std::string(levels, ']') + "}]}";
    expect_same<Post>(text);
  }
  for (const std::string_view c : {R"({"name":"a","nme":"b"})", R"({"name":1})", R"({})"}) expect_same<Strict>(c);

  auto refused = from_json_direct<Strict>(R"({"name":"a","nme":"b"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unknown field `nme`, expected `name` or `note`");
  EXPECT_EQ(refused.error().line, 1u);
}

TEST(SerdeJsonDirect, EveryDamagedCopyGivesTheTreesAnswer) {
  const std::string whole =
      R"([{"mood":"loud","content":[{"type":"say","text":"a\u00e9\n","meta":{"k":[1,-2,3.5]}},)"
      R"({"type":"ask","id":"c","tries":3}],"level":4,"tags":["t"],"at":"2026-01-02T03:04:05Z"},)"
      R"(["calm","plain",true]])";
  ASSERT_TRUE(expect_same<std::vector<Post>>(whole));
  const char probes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'n', 'x', ' ', '\x01'};
  for (std::size_t i = 0; i < whole.size(); ++i) {
    for (const char p : probes) {
      std::string damaged = whole;
      damaged[i] = p;
      expect_same<std::vector<Post>>(damaged);
    }
    expect_same<std::vector<Post>>(std::string_view(whole).substr(0, i));
  }
}

}  // namespace
}  // namespace corvexa::core::serde::json_direct
