// The generic record reader and writer: declaration rules, the shapes, the
// error texts, enumerations and unions, over JSON text, MessagePack bytes and
// value trees.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/hex.h"
#include "core/serde/serde.h"

namespace corvexa::core::serde::records {

enum class Color { Red, Green, Blue };
// The order of this list matters beyond the error texts: MessagePack may name a value by its
// position, so byte 02 reads as Blue. Moving an entry changes what such data means.
constexpr auto serde_describe(Tag<Color>) {
  return enumeration<Color>("Color", {{Color::Red, "red"}, {Color::Green, "green"}, {Color::Blue, "blue"}});
}
enum class Switch { On, Off };
constexpr auto serde_describe(Tag<Switch>) { return enumeration<Switch>("Switch", {{Switch::On, "on"}, {Switch::Off, "off"}}); }
enum class Single { Only };
constexpr auto serde_describe(Tag<Single>) { return enumeration<Single>("Single", {{Single::Only, "only"}}); }

struct Inner {
  std::string name;
  // An absent count keeps this 7, since defaulted() on the field leaves the initializer in force.
  std::uint32_t count = 7;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto serde_describe(Tag<Inner>) {
  return record<Inner>("Inner", field("name", &Inner::name), field("count", &Inner::count).defaulted());
}

struct Sample {
  std::string id;
  std::uint32_t size = 0;
  // The initializer is true and default_with() below gives false, so a test can tell which of the
  // two filled an absent flag: reading yields false, while a Sample built in C++ starts with true.
  bool flag = true;
  std::optional<std::string> note;
  std::vector<std::uint8_t> bytes;
  Color color = Color::Red;
  std::optional<Inner> inner;
  double ratio = 0.5;
  float weight = 0.7f;
  std::map<std::string, std::int64_t> counts;
  friend bool operator==(const Sample&, const Sample&) = default;
};
constexpr auto serde_describe(Tag<Sample>) {
  // The order of the ten fields is the key order of written text and the element order of the
  // positional shape. Only id has neither a default nor an optional type, so it is the one field
  // whose absence fails a read.
  return record<Sample>("Sample",
                        field("id", &Sample::id),
                        field("size", &Sample::size).defaulted(),
                        field("flag", &Sample::flag).default_with([] { return false; }),
                        field("note", &Sample::note).omit_if_none(),
                        field("bytes", &Sample::bytes).defaulted().omit_if_empty(),
                        field("color", &Sample::color).defaulted(),
                        field("inner", &Sample::inner).omit_if_none(),
                        field("ratio", &Sample::ratio).defaulted(),
                        field("weight", &Sample::weight).defaulted(),
                        field("counts", &Sample::counts).defaulted().omit_if_empty());
}

// Hooks: a catch-all, a lenient field, a legacy key, a usize count, null read
// as absent, a reader of its own.
struct Hooked {
  std::vector<std::string> tags;
  std::string title;
  std::uint64_t limit = 10;
  std::string mode = "auto";
  std::string upper;
  Json extra;
  friend bool operator==(const Hooked&, const Hooked&) = default;
};
bool read_upper(const Value& v, std::string& out, ReadContext& ctx) {
  // Going through the string codec first keeps its checks and error texts, so {"upper":1} fails
  // just as a plain string field would.
  if (!Codec<std::string>::read(v, out, ctx)) return false;
  // toupper is defined for EOF and unsigned char values only, hence the cast before the call; a
  // negative char would be undefined behaviour.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}
constexpr auto serde_describe(Tag<Hooked>) {
  // lenient() lets a value of the wrong kind pass and leaves the list empty, alias() lets name
  // fill title, expect_as() changes the type word in errors, and null_as_absent() keeps "auto"
  // when the key is null. The alias is for reading; writing uses title.
  return record<Hooked>("Hooked",
                        field("tags", &Hooked::tags).lenient().defaulted(),
                        field("title", &Hooked::title).alias("name").defaulted(),
                        field("limit", &Hooked::limit).expect_as("usize").defaulted(),
                        field("mode", &Hooked::mode).null_as_absent().defaulted(),
                        field("upper", &Hooked::upper).read_with(read_upper).defaulted(),
                        catch_all(&Hooked::extra));
}

// A defaulted field between two required ones.
struct Gap {
  std::string a, b, c;
};
// With ["x"] the reader fills a, lets b fall back to its default and stops at c, whose index 2 is
// the length reported, though the array holds one element.
constexpr auto serde_describe(Tag<Gap>) {
  return record<Gap>("Gap", field("a", &Gap::a), field("b", &Gap::b).defaulted(), field("c", &Gap::c));
}

// Settings-like: every absent key keeps the initializer.
struct Settings {
  bool enabled = true;
  std::uint16_t port = 8080;
  friend bool operator==(const Settings&, const Settings&) = default;
};
constexpr auto serde_describe(Tag<Settings>) {
  // Neither field is marked defaulted(); defaults_from_record() makes both optional and keeps
  // their initializers, so {"port": 9} leaves enabled at true.
  return record<Settings>("Settings", field("enabled", &Settings::enabled), field("port", &Settings::port))
      .defaults_from_record();
}

// Unions.
struct Circle {
  double radius = 0;
  friend bool operator==(const Circle&, const Circle&) = default;
};
constexpr auto serde_describe(Tag<Circle>) { return record<Circle>("Circle", field("radius", &Circle::radius)); }
struct Rect {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::optional<std::string> label;
  friend bool operator==(const Rect&, const Rect&) = default;
};
constexpr auto serde_describe(Tag<Rect>) {
  return record<Rect>("Rect", field("w", &Rect::w), field("h", &Rect::h),
                      field("label", &Rect::label).omit_if_none());
}
struct Other {
  friend bool operator==(const Other&, const Other&) = default;
};
// A record without fields takes no array elements yet tolerates unknown named keys, which suits it
// to catch unknown tags in Figure.
constexpr auto serde_describe(Tag<Other>) { return record<Other>("Other"); }

struct Figure {
  // The alternatives stand in the same order here and in the description, and a numeric tag picks
  // by it: 1 means Rect.
  std::variant<Circle, Rect, Other> value;
  friend bool operator==(const Figure&, const Figure&) = default;
};
constexpr auto serde_describe(Tag<Figure>) {
  // A name or position that matches no other alternative falls to Other. The tag that was read is
  // not kept, since Other has no members, so writing gives kind the name Other.
  return internally_tagged("Figure", "kind", &Figure::value, alternative<Circle>("Circle", "circle"),
                           alternative<Rect>("Rect", "rect"), alternative<Other>("Other").otherwise());
}

struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
constexpr auto serde_describe(Tag<Stop>) { return record<Stop>("Stop"); }
struct Action {
  std::variant<Stop, Rect, std::string> value;
  friend bool operator==(const Action&, const Action&) = default;
};
constexpr auto serde_describe(Tag<Action>) {
  // Stop has no fields and is written as the bare string "stop"; the others become a map with one
  // entry from the name to the payload, such as {"say":"hi"}.
  return externally_tagged("Action", &Action::value, alternative<Stop>("stop"), alternative<Rect>("draw"),
                           alternative<std::string>("say"));
}

struct Content {
  std::variant<std::string, std::vector<std::int32_t>> value;
  friend bool operator==(const Content&, const Content&) = default;
};
constexpr auto serde_describe(Tag<Content>) {
  return untagged("Content", &Content::value, alternative<std::string>("Text"),
                  alternative<std::vector<std::int32_t>>("Numbers"));
}

// A type with a text form of its own.
struct Code {
  std::string text;
  static std::optional<Code> parse(std::string_view s) {
    // nullopt is the sign of refusal: the reader turns it into an error that expects a valid text
    // form, as for the four letters abcd.
    if (s.size() != 3) return std::nullopt;
    return Code{std::string(s)};
  }
  std::string to_string() const { return text; }
  friend bool operator==(const Code&, const Code&) = default;
};

struct Stamped {
  Timestamp at;
  Code code;
  Json data;
  friend bool operator==(const Stamped&, const Stamped&) = default;
};
constexpr auto serde_describe(Tag<Stamped>) {
  return record<Stamped>("Stamped", field("at", &Stamped::at), field("code", &Stamped::code),
                         field("data", &Stamped::data));
}

// A catch-all in the middle of the declaration, the surplus text of records
// read on their own, and a path field.
struct Flattened {
  std::string first;
  // A std::map, so the collected keys are written in sorted order and not in the order of the
  // input, unlike the Json catch-all of Hooked.
  std::map<std::string, Value> rest;
  std::optional<std::uint32_t> last;
  std::filesystem::path dir;
  friend bool operator==(const Flattened&, const Flattened&) = default;
};
constexpr auto serde_describe(Tag<Flattened>) {
  // last is optional but has no omit_if_none(), so JSON shows it as null when empty. The catch-all
  // stands second, and its entries are written between first and last.
  return record<Flattened>("Flattened", field("first", &Flattened::first).defaulted(), catch_all(&Flattened::rest),
                           field("last", &Flattened::last), field("dir", &Flattened::dir).alias("folder").defaulted());
}
struct Strict {
  std::uint32_t a = 0;
  std::vector<std::uint32_t> list;
  friend bool operator==(const Strict&, const Strict&) = default;
};
constexpr auto serde_describe(Tag<Strict>) {
  // surplus_fewer_in_array() changes the wording for an overlong array to "expected fewer elements
  // in array", in place of the count that other records give.
  return record<Strict>("Strict", field("a", &Strict::a), field("list", &Strict::list).defaulted())
      .defaults_from_record()
      .surplus_fewer_in_array();
}

namespace {

using corvexa::testing::hex;
using corvexa::testing::unhex;

template <class T>
std::string json_error(std::string_view text) {
  auto r = from_json<T>(text);
  if (r) return "(no error)";
  return r.error().display();
}

template <class T>
std::string msgpack_error(std::string_view hex_text) {
  auto r = from_msgpack<T>(unhex(hex_text));
  if (r) return "(no error)";
  return r.error().display();
}

TEST(SerdeRecord, ReadsNamedShapeWithDefaultsAndSkipsUnknownKeys) {
  auto s = from_json<Sample>(R"({"extra": {"x": [1]}, "id": "a", "note": null, "inner": {"name": "n"}})");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->id, "a");
  EXPECT_EQ(s->size, 0u);
  EXPECT_FALSE(s->flag);  // default_with, not the initializer
  EXPECT_FALSE(s->note.has_value());
  EXPECT_EQ(s->inner, (Inner{"n", 7}));
  EXPECT_EQ(s->ratio, 0.5);
}

TEST(SerdeRecord, ErrorTextsFromJsonCarryPositionAndPath) {
  struct Case {
    std::string_view json;
    std::string_view display;
    std::string_view path;
  };
  // The column is that of the last character of the value or key at fault, counted from 1: in
  // {"id":"a","size":-1} the number fills columns 18 and 19, so 19 is reported. A missing field
  // points at the closing brace. The path is empty when the fault concerns the outer record
  // itself.
  const Case cases[] = {
      {R"({})", "missing field `id` at line 1 column 2", ""},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14", ""},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7", "id"},
      {R"({"id":"a","size":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19", "size"},
      {R"({"id":"a","size":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 27",
       "size"},
      {R"({"id":"a","size":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 20", "size"},
      {R"({"id":"a","flag":null})", "invalid type: null, expected a boolean at line 1 column 21", "flag"},
      {R"({"id":"a","ratio":"x"})", "invalid type: string \"x\", expected f64 at line 1 column 21", "ratio"},
      {R"({"id":"a","color":"Red"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 23", "color"},
      {R"({"id":"a","inner":[]})", "invalid length 0, expected struct Inner with 2 elements at line 1 column 20",
       "inner"},
      {R"({"id":"a","inner":true})", "invalid type: boolean `true`, expected struct Inner at line 1 column 22",
       "inner"},
      {R"({"id":"a","inner":{"name":"x","count":"1"}})",
       "invalid type: string \"1\", expected u32 at line 1 column 41", "inner.count"},
      {R"({"id":"a","bytes":[1,256]})", "invalid value: integer `256`, expected u8 at line 1 column 24", "bytes.1"},
      {R"({"id":"a","counts":{"k":"v"}})", "invalid type: string \"v\", expected i64 at line 1 column 27",
       "counts.k"},
      {R"({"id":"a","counts":[]})", "invalid type: sequence, expected a map at line 1 column 21", "counts"},
      {"[\"a\",1,true,null,[],\"red\",null,1.5,2,{},9]", "invalid length 11, expected 10 elements in sequence at line 1 column 42", ""},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6", ""},
      {"{\n  \"id\": \"a\",\n  \"note\": 3\n}", "invalid type: integer `3`, expected a string at line 3 column 11",
       "note"},
  };
  for (const auto& c : cases) {
    auto r = from_json<Sample>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().display(), c.display) << c.json;
    EXPECT_EQ(r.error().path_text(), c.path) << c.json;
  }
}

TEST(SerdeRecord, PositionalShapeReadsPrefixesAndRefusesWrongLengths) {
  // The two elements fill id and size; the eight missing ones get the same defaults as absent
  // keys, so flag is false here too.
  auto s = from_json<Sample>(R"(["a", 3])");
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->size, 3u);
  EXPECT_FALSE(s->flag);
  // Too few elements fail at the first field that needs a value, here id at index 0, and the text
  // names the struct; too many are counted and set against the number of fields.
  EXPECT_EQ(json_error<Sample>("[]"), "invalid length 0, expected struct Sample with 10 elements at line 1 column 2");
  EXPECT_EQ(json_error<Inner>(R"(["a",1,2])"), "invalid length 3, expected 2 elements in sequence at line 1 column 9");
  EXPECT_EQ(json_error<Circle>("[1,2]"), "invalid length 2, expected 1 element in sequence at line 1 column 5");
  // The count of a positional read that runs short is the missing field's position.
  EXPECT_EQ(json_error<Gap>(R"(["x"])"), "invalid length 2, expected struct Gap with 3 elements at line 1 column 5");
}

TEST(SerdeRecord, WritersFollowDeclarationOrderAndOmissionRules) {
  Sample s;
  s.id = "a";
  s.note = "n";
  // bytes, inner and counts are empty and leave no key. flag shows true, since default_with() acts
  // on reading and does not touch a Sample built here.
  EXPECT_EQ(to_json(s),
            R"({"id":"a","size":0,"flag":true,"note":"n","color":"red","ratio":0.5,"weight":0.7})");
  s.note.reset();
  s.bytes = {1, 2};
  s.inner = Inner{"i", 2};
  EXPECT_EQ(to_json(s),
            R"({"id":"a","size":0,"flag":true,"bytes":[1,2],"color":"red","inner":{"name":"i","count":2},"ratio":0.5,"weight":0.7})");
  // Positional: a left-out field before a written one is written after all.
  EXPECT_EQ(hex(to_msgpack(s, Shape::Positional)),
            "99a16100c3c0920102a3726564" "92a16902" "cb3fe0000000000000" "ca3f333333");
  // The head 99 above announces nine elements for ten fields: counts is empty and last, so it is
  // dropped, while the empty note must be held by c0 or the bytes after it would be read as note.
  const auto back = from_msgpack<Sample>(to_msgpack(s, Shape::Positional));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, s);
}

TEST(SerdeRecord, MessagePackNamedGoldenAndRoundTrips) {
  Inner in{"n", 300};
  // 82 is a map of two entries, and 300 is 0x012c, hence cd012c. The positional form below drops
  // both names and keeps the values in order.
  EXPECT_EQ(hex(to_msgpack(in)), "82a46e616d65a16ea5636f756e74cd012c");
  EXPECT_EQ(hex(to_msgpack(in, Shape::Positional)), "92a16ecd012c");
  Sample s;
  s.id = "x";
  s.counts = {{"a", -5}};
  // 0.1f has no exact binary form, so it shows whether a float survives each way of writing, the
  // decimal text of JSON included.
  s.weight = 0.1f;
  for (const auto shape : {Shape::Named, Shape::Positional}) {
    auto back = from_msgpack<Sample>(to_msgpack(s, shape));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, s);
  }
  auto text_back = from_json<Sample>(to_json(s));
  ASSERT_TRUE(text_back);
  EXPECT_EQ(*text_back, s);
  auto tree_back = from_value<Sample>(to_value(s), Source::Toml);
  ASSERT_TRUE(tree_back);
  EXPECT_EQ(*tree_back, s);
  auto json_back = from_json_value<Sample>(to_json_value(s));
  ASSERT_TRUE(json_back);
  EXPECT_EQ(*json_back, s);
}

TEST(SerdeRecord, MessagePackSpecifics) {
  // Integer keys name fields by position; bin keys and values read like strings.
  auto in = from_msgpack<Inner>(unhex("82" "00a16e" "c405636f756e74" "05"));
  ASSERT_TRUE(in) << in.error().display();
  EXPECT_EQ(*in, (Inner{"n", 5}));
  // Found texts: nil is "unit value", floats are shown plainly.
  EXPECT_EQ(msgpack_error<Inner>("81a46e616d65c0"), "invalid type: unit value, expected a string");
  EXPECT_EQ(msgpack_error<Inner>("81a46e616d65cb4415af1d78b58c40"),
            "invalid type: floating point `100000000000000000000.0`, expected a string");
  // The byte ff cannot occur in UTF-8, so the two-byte str is reported as a byte array.
  EXPECT_EQ(msgpack_error<Inner>("81a46e616d65a2ff00"), "invalid value: byte array, expected a string");
  EXPECT_EQ(msgpack_error<Inner>("81c3a0"), "invalid type: boolean `true`, expected field identifier");
  EXPECT_EQ(msgpack_error<Inner>("81a46e616d65c4"), "truncated MessagePack data: the value at byte 6 needs 1 more byte");
}

TEST(SerdeRecord, HooksCatchAllLenientAliasUsizeNullAndCustomReader) {
  auto h = from_json<Hooked>(
      R"({"tags": "not a list", "name": "T", "zeta": 1, "limit": 3, "mode": null, "upper": "ab", "alpha": [true]})");
  ASSERT_TRUE(h) << h.error().display();
  EXPECT_TRUE(h->tags.empty());
  EXPECT_EQ(h->title, "T");
  EXPECT_EQ(h->limit, 3u);
  EXPECT_EQ(h->mode, "auto");
  EXPECT_EQ(h->upper, "AB");
  EXPECT_EQ(h->extra.dump(), R"({"zeta":1,"alpha":[true]})");
  // The extra keys come after the fields because catch_all is declared last, and title is written
  // under its own name though it was read from name.
  EXPECT_EQ(to_json(*h), R"({"tags":[],"title":"T","limit":3,"mode":"auto","upper":"AB","zeta":1,"alpha":[true]})");
  // An alias and its key count as one field, and the error gives the declared key even when the
  // alias was the second one met. Column 19 is the closing quote of name.
  EXPECT_EQ(json_error<Hooked>(R"({"title":"a","name":"b"})"), "duplicate field `title` at line 1 column 19");
  EXPECT_EQ(json_error<Hooked>(R"({"limit":-2})"), "invalid value: integer `-2`, expected usize at line 1 column 11");
  EXPECT_EQ(json_error<Hooked>(R"({"upper":1})"), "invalid type: integer `1`, expected a string at line 1 column 10");
}

TEST(SerdeRecord, DefaultsFromRecordFillEveryAbsentKey) {
  auto s = from_json<Settings>(R"({"port": 9})");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Settings{true, 9}));
  // null is a value and not an absent key, so the default does not apply, unlike mode in Hooked,
  // which is marked null_as_absent().
  EXPECT_EQ(json_error<Settings>(R"({"enabled": null})"), "invalid type: null, expected a boolean at line 1 column 16");
  EXPECT_EQ(json_error<Settings>(R"({"port": 70000})"), "invalid value: integer `70000`, expected u16 at line 1 column 14");
}

TEST(SerdeEnumeration, AcceptedFormsAndErrors) {
  struct Case {
    std::string_view json;
    std::string_view outcome;  // the name read, or the error
  };
  // A value may be a bare name or a map with that name as its one key and null as payload. Maps
  // with no entry or two are refused, and both are reported at the closing brace, columns 2 and
  // 27.
  const Case cases[] = {
      {R"("green")", "green"},
      {R"({"blue": null})", "blue"},
      {R"({"blue": {}})", "invalid type: map, expected unit at line 1 column 11"},
      {R"("Green")", "unknown variant `Green`, expected one of `red`, `green`, `blue` at line 1 column 7"},
      {R"(1)", "invalid type: integer `1`, expected string or map at line 1 column 1"},
      {R"({"red": 1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"red": null, "blue": null})", "invalid value: map, expected map with a single key at line 1 column 27"},
  };
  for (const auto& c : cases) {
    auto r = from_json<Color>(c.json);
    EXPECT_EQ(r ? std::string(name_of(*r)) : r.error().display(), c.outcome) << c.json;
  }
  EXPECT_EQ(json_error<Switch>(R"("x")"), "unknown variant `x`, expected `on` or `off` at line 1 column 3");
  EXPECT_EQ(json_error<Single>(R"("x")"), "unknown variant `x`, expected `only` at line 1 column 3");
  // MessagePack also takes the position.
  auto pos = from_msgpack<Color>(unhex("02"));
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, Color::Blue);
  // Three names give the positions 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(msgpack_error<Color>("03"), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(msgpack_error<Color>("c3"), "invalid type: boolean `true`, expected variant identifier");
  // A position is an unsigned form; a signed form is refused even when its
  // value is not negative.
  for (const char* signed_form : {"d001", "d10001", "d200000001", "d30000000000000001"}) {
    // The four inputs hold the number 1 in one, two, four and eight bytes; the plain byte 01 would
    // read as Green.
    EXPECT_EQ(msgpack_error<Color>(signed_form), "invalid type: integer `1`, expected variant identifier")
        << signed_form;
  }
  EXPECT_EQ(msgpack_error<Color>("81d001c0"), "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(hex(to_msgpack(Color::Green)), "a5677265656e");
  // TOML trees have texts of their own for the table forms; the payload of
  // the one-entry form is an empty table or an empty array.
  const auto one = [](Value payload) {
    Value v = Value::map();
    v.as_map().emplace_back(Value::string("red"), std::move(payload));
    return v;
  };
  const auto toml = [](const Value& v, Source source = Source::Toml) {
    auto r = from_value<Color>(v, source);
    return r ? std::string(name_of(*r)) : r.error().message;
  };
  EXPECT_EQ(toml(one(Value::map())), "red");
  EXPECT_EQ(toml(one(Value::array())), "red");
  EXPECT_EQ(toml(one(Value::array({Value::uinteger(1)}))), "expected empty array");
  // The inner one() makes a table that holds an entry, so it is refused although it is a table.
  EXPECT_EQ(toml(one(one(Value::map()))), "expected empty table");
  EXPECT_EQ(toml(one(Value::uinteger(1))), "expected table, found integer");
  EXPECT_EQ(toml(Value::map()), "wanted exactly 1 element, found 0 elements");
  EXPECT_EQ(toml(Value::uinteger(1)), "wanted string or table");
  // A parsed tree words the wrong kind as a type error and takes a
  // date-time as its text.
  EXPECT_EQ(toml(Value::uinteger(1), Source::TomlValue), "invalid type: integer `1`, expected string only");
  EXPECT_EQ(toml(Value::datetime("1979-05-27"), Source::TomlValue),
            "unknown variant `1979-05-27`, expected one of `red`, `green`, `blue`");
}

TEST(SerdeUnion, InternallyTaggedReadsTagAnywhereAndByPosition) {
  struct Case {
    std::string_view json;
    Figure expected;
  };
  // The tag may follow the fields, as radius before kind shows. As a number it picks by position,
  // so 1 is Rect, and 7, past the last of the three, falls to Other like an unknown name. In an
  // array the tag is the first element and the fields follow in order.
  const Case cases[] = {
      {R"({"radius": 2, "kind": "circle"})", Figure{Circle{2}}},
      {R"({"kind": 1, "w": 3, "h": 4, "junk": 0})", Figure{Rect{3, 4, {}}}},
      {R"({"kind": "rect", "0": 1, "h": 2})", Figure{Other{}}},  // "0" is a name, not a position
      {R"({"kind": "triangle", "sides": 3})", Figure{Other{}}},
      {R"({"kind": 7})", Figure{Other{}}},
      {R"(["rect", 5, 6, "l"])", Figure{Rect{5, 6, "l"}}},
      {R"(["Other"])", Figure{Other{}}},
  };
  for (const auto& c : cases) {
    auto r = from_json<Figure>(c.json);
    // This row is checked apart and its expected value is not used: JSON keys are names, so "0" is
    // skipped as unknown and w stays missing.
    if (c.json == R"({"kind": "rect", "0": 1, "h": 2})") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "missing field `w`");
      continue;
    }
    ASSERT_TRUE(r) << c.json << ": " << r.error().display();
    EXPECT_EQ(*r, c.expected) << c.json;
  }
  struct Bad {
    std::string_view json;
    std::string_view message;
  };
  // Lengths in these messages count the elements after the tag: ["rect", 1] has length 1 against
  // the three fields of Rect, and ["x", 1] has length 1 against none in Other.
  const Bad bad[] = {
      {R"({"w": 1})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind": "rect", "kind": "rect"})", "duplicate field `kind`"},
      {R"({"kind": true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"("circle")", "invalid type: string \"circle\", expected internally tagged enum Figure"},
      {R"(["rect", 1])", "invalid length 1, expected struct variant Figure::Rect with 3 elements"},
      {R"(["circle", 1, 2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["x", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind": "rect", "w": 1, "w": 1, "h": 1})", "duplicate field `w`"},
  };
  for (const auto& b : bad) {
    auto r = from_json<Figure>(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_EQ(r.error().message, b.message) << b.json;
  }
  // Integer keys name fields by position (MessagePack): {"kind": "rect", 0: 8, 1: 9}.
  auto by_position = from_msgpack<Figure>(unhex("83a46b696e64a472656374" "0008" "0109"));
  ASSERT_TRUE(by_position) << by_position.error().display();
  // Positions count the fields of Rect and leave out the tag, so key 00 is w and key 01 is h.
  EXPECT_EQ(*by_position, (Figure{Rect{8, 9, {}}}));
  EXPECT_EQ(msgpack_error<Figure>("82a46b696e64a472656374c3c3"),
            "invalid type: boolean `true`, expected field identifier");
  // The catch-all alternative checks its entries' keys too.
  EXPECT_EQ(msgpack_error<Figure>("82a46b696e64a178c301"), "invalid type: boolean `true`, expected field identifier");
  // Other has no field at position 7 and none named "y", yet both keys are of a kind that can name
  // a field, so they are skipped.
  EXPECT_EQ(*from_msgpack<Figure>(unhex("83a46b696e64a178" "0701" "a17901")), Figure{Other{}});
  // A tag in a signed form is not a position.
  EXPECT_EQ(msgpack_error<Figure>("81a46b696e64d001"), "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(*from_msgpack<Figure>(unhex("83a46b696e6401" "a17703" "a16804")), (Figure{Rect{3, 4, {}}}));
}

TEST(SerdeUnion, InternallyTaggedWritesTagFirstInEveryShape) {
  const Figure f{Rect{1, 2, {}}};
  EXPECT_EQ(to_json(f), R"({"kind":"rect","w":1,"h":2})");
  // 83 counts the tag with w and h; the empty label adds no entry. In the positional form 93 opens
  // with the name rect and then holds 1 and 2.
  EXPECT_EQ(hex(to_msgpack(f)), "83a46b696e64a472656374" "a17701" "a16802");
  EXPECT_EQ(hex(to_msgpack(f, Shape::Positional)), "93a47265637401" "02");
  // An alternative given with one name uses it as the tag as well, hence Other with a capital
  // letter.
  EXPECT_EQ(to_json(Figure{Other{}}), R"({"kind":"Other"})");
  for (const auto shape : {Shape::Named, Shape::Positional}) {
    for (const Figure& fig : {f, Figure{Circle{1.5}}, Figure{Rect{1, 2, "x"}}}) {
      auto back = from_msgpack<Figure>(to_msgpack(fig, shape));
      ASSERT_TRUE(back) << back.error().display();
      EXPECT_EQ(*back, fig);
    }
  }
}

TEST(SerdeUnion, ExternallyTaggedForms) {
  EXPECT_EQ(to_json(Action{Stop{}}), R"("stop")");
  EXPECT_EQ(to_json(Action{Rect{1, 2, {}}}), R"({"draw":{"w":1,"h":2}})");
  EXPECT_EQ(to_json(Action{std::string("hi")}), R"({"say":"hi"})");
  for (const Action& a : {Action{Stop{}}, Action{Rect{1, 2, {}}}, Action{std::string("hi")}}) {
    auto back = from_json<Action>(to_json(a));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, a);
  }
  auto unit_map = from_json<Action>(R"({"stop": null})");
  ASSERT_TRUE(unit_map);
  EXPECT_EQ(*unit_map, Action{Stop{}});
  // A bare name carries no payload, and Rect needs one, so draw is known but refused; walk is not
  // known at all.
  EXPECT_EQ(json_error<Action>(R"("draw")"),
            "invalid type: unit variant, expected struct variant at line 1 column 6");
  EXPECT_EQ(json_error<Action>(R"("walk")"), "unknown variant `walk`, expected one of `stop`, `draw`, `say` at line 1 column 6");
  EXPECT_EQ(json_error<Action>(R"({"say": 1})"), "invalid type: integer `1`, expected a string at line 1 column 9");
  EXPECT_EQ(from_json<Action>(R"({"draw": {"w": 1}})").error().message, "missing field `h`");
}

TEST(SerdeUnion, UntaggedTriesAlternativesInOrder) {
  auto text = from_json<Content>(R"("abc")");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<std::string>(text->value), "abc");
  auto numbers = from_json<Content>("[1, 2]");
  ASSERT_TRUE(numbers);
  EXPECT_EQ(std::get<std::vector<std::int32_t>>(numbers->value), (std::vector<std::int32_t>{1, 2}));
  // The second alternative fails at "x", but its own error is not passed on: once both attempts
  // have failed, the text speaks for the whole type and points at the end of the value.
  EXPECT_EQ(json_error<Content>(R"([1, "x"])"),
            "data did not match any variant of untagged enum Content at line 1 column 8");
  EXPECT_EQ(json_error<Content>("5"), "data did not match any variant of untagged enum Content at line 1 column 1");
  EXPECT_EQ(to_json(*numbers), "[1,2]");
}

TEST(SerdeRecord, TimestampsTextFormsAndJsonFields) {
  auto s = from_json<Stamped>(R"({"at": "2025-03-01T12:30:00.250+03:00", "code": "abc", "data": {"b": 1, "a": [null, 1.5]}})");
  ASSERT_TRUE(s) << s.error().display();
  // The offset +03:00 is taken off, so 12:30 becomes 09:30 in UTC, and the 250 milliseconds stay.
  // data keeps b before a as it was read.
  EXPECT_EQ(to_json(*s), R"({"at":"2025-03-01T09:30:00.250Z","code":"abc","data":{"b":1,"a":[null,1.5]}})");
  EXPECT_EQ(json_error<Stamped>(R"({"at": "2025-03-01", "code": "abc", "data": 1})"),
            "premature end of input at line 1 column 19");
  EXPECT_EQ(json_error<Stamped>(R"({"at": 5})"),
            "invalid type: integer `5`, expected a formatted date and time string or a unix timestamp at line 1 column 8");
  EXPECT_EQ(json_error<Stamped>(R"({"at": "2025-03-01T00:00:00Z", "code": "abcd"})"),
            "invalid value: string \"abcd\", expected a valid text form at line 1 column 45");
  // A JSON value from MessagePack: bin becomes bytes, invalid UTF-8 is refused.
  auto bin = from_msgpack<Stamped>(unhex("83a26174b4323032352d30332d30315430303a30303a30305a" "a4636f6465a3616263"
                                         "a464617461c4020102"));
  ASSERT_TRUE(bin) << bin.error().display();
  // c4020102 is binary data of the bytes 1 and 2, shown as an array of numbers since JSON has no
  // binary kind.
  EXPECT_EQ(bin->data.dump(), "[1,2]");
  EXPECT_EQ(msgpack_error<Stamped>("83a26174b4323032352d30332d30315430303a30303a30305a" "a4636f6465a3616263"
                                   "a464617461a1ff"),
            "invalid type: byte array, expected any valid JSON value");
}

TEST(SerdeRecord, DuplicateKeysOfJsonValuesKeepTheLaterValueAtTheFirstPosition) {
  auto v = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(v);
  // The last "a" supplies the value 3, while its place in front of "b" comes from the first.
  EXPECT_EQ(value_to_json(*v).dump(), R"({"a":3,"b":2})");
  Value m = Value::map();
  m.as_map().emplace_back(Value::uinteger(5), Value::binary("\x01"));
  m.as_map().emplace_back(Value::string("f"), Value::floating(std::numeric_limits<double>::infinity()));
  // JSON has string keys only and no infinity, so the key 5 becomes "5" and the number becomes
  // null; the binary byte becomes [1]. This loses information: the way back cannot tell them from
  // ordinary strings and arrays.
  EXPECT_EQ(value_to_json(m).dump(), R"({"5":[1],"f":null})");
  EXPECT_EQ(write_json(json_to_value(value_to_json(m)).value()), R"({"5":[1],"f":null})");
}

TEST(SerdeRecord, CatchAllStandsAtItsPlaceAndHasNoArrayForm) {
  auto f = from_json<Flattened>(R"({"zeta": 1, "first": "a", "alpha": true, "last": 2, "folder": "/x"})");
  ASSERT_TRUE(f.has_value()) << f.error().display();
  EXPECT_EQ(f->dir, "/x");
  // alpha and zeta sit between first and last, the place of catch_all in the declaration, and are
  // sorted by the std::map. folder was read but dir is written.
  EXPECT_EQ(to_json(*f), R"({"first":"a","alpha":true,"zeta":1,"last":2,"dir":"/x"})");
  // Positional writers keep the map form; readers refuse an array.
  EXPECT_EQ(to_json_value(*f), value_to_json(to_value(*f, Shape::Positional)));
  // A record with a catch-all has no array form, so even an empty array is refused as the wrong
  // type and not for its length.
  EXPECT_EQ(json_error<Flattened>("[]"), "invalid type: sequence, expected struct Flattened at line 1 column 2");
  // A path is a string; an error names the key as it was written.
  auto e = from_json<Flattened>(R"({"folder": 5})");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message, "invalid type: integer `5`, expected path string");
  EXPECT_EQ(e.error().path_text(), "folder");
  // A tree for TOML leaves absent optional fields out.
  Flattened none;
  // TOML has no null, so last has no entry here, while the JSON text below writes it as null.
  EXPECT_EQ(value_to_json(to_toml_value(none)).dump(), R"({"first":"","dir":""})");
  EXPECT_EQ(to_json(none), R"({"first":"","last":null,"dir":""})");
}

TEST(SerdeRecord, SurplusTextAndPathPositionsAreChoices) {
  EXPECT_EQ(json_error<Strict>("[1, [], 3]"), "invalid length 3, expected fewer elements in array at line 1 column 10");
  Value bad = Value::map();
  // The fault is element 1 of list, a string among the numbers, so the usual path would be list.1.
  bad.as_map().emplace_back(Value::string("list"), Value::array({Value::uinteger(1), Value::string("x")}));
  ReadContext ctx(Source::TomlValue);
  // The setting belongs to the context, so the codec is called directly here; from_value at the
  // end makes no such choice and keeps the index.
  ctx.set_positions_in_path(false);
  Strict out;
  ASSERT_FALSE(Codec<Strict>::read(bad, out, ctx));
  Error e = ctx.take_error();
  EXPECT_EQ(e.path_text(), "list");
  EXPECT_FALSE(e.span.known());
  EXPECT_EQ(from_value<Strict>(bad, Source::Toml).error().path_text(), "list.1");
}

// Keys looked up by length first: keys of neighbouring lengths, keys of the
// same length, and an alias longer than its key.
struct Lookup {
  std::uint32_t a = 0, ab = 0, b = 0, ba = 0, abc = 0, z = 0;
  friend bool operator==(const Lookup&, const Lookup&) = default;
};
constexpr auto serde_describe(Tag<Lookup>) {
  // Key lengths from one to four occur, ab and ba differ only in order, and zz has the longer
  // alias zzzz. The declaration is not sorted, so finding a key must not rely on its order.
  return record<Lookup>("Lookup", field("ba", &Lookup::ba).defaulted(), field("a", &Lookup::a).defaulted(),
                        field("abc", &Lookup::abc).defaulted(), field("b", &Lookup::b).defaulted(),
                        field("ab", &Lookup::ab).defaulted(), field("zz", &Lookup::z).alias("zzzz").defaulted());
}

TEST(SerdeRecord, EveryKeyFindsItsFieldAndNearMissesFindNone) {
  const auto all = from_json<Lookup>(R"({"a":1,"ab":2,"b":3,"ba":4,"abc":5,"zzzz":6})");
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(*all, (Lookup{1, 2, 3, 4, 5, 6}));
  // The keys valued 9 miss narrowly: zzz lies between the two accepted lengths, aa and abd share a
  // length with real keys, and A differs by case alone. Just zz with 6 may arrive, so a 9 in the
  // result is a wrong match.
  const auto near = from_json<Lookup>(R"({"":9,"aa":9,"abd":9,"bb":9,"zzz":9,"zzzzz":9,"A":9,"zz":6})");
  ASSERT_TRUE(near) << near.error().display();
  EXPECT_EQ(*near, (Lookup{0, 0, 0, 0, 0, 6}));
  const auto twice = from_json<Lookup>(R"({"zz":1,"zzzz":2})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `zz`");
  // The same lookups from MessagePack, straight from the bytes.
  const auto packed = from_msgpack<Lookup>(to_msgpack(Lookup{1, 2, 3, 4, 5, 6}, Shape::Named));
  ASSERT_TRUE(packed);
  EXPECT_EQ(*packed, (Lookup{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace corvexa::core::serde::records
