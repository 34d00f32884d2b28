// Identifiers: the derivations pinned to golden values (stored data is keyed
// by them), the written forms in every format, and the small rules beside them.

#include "types/identity/ids.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "core/serde/serde.h"
#include "core/serde/toml_codec.h"
#include "support/hex.h"
#include "types/memory/memory.h"

namespace corvexa::types {
namespace {

using testing::hex;
using testing::unhex;

// Golden values computed independently (Python's uuid.uuid5) from the
// namespaces and name strings.
constexpr std::string_view kAssistant = "30dd16ad-d52d-5c13-b9af-fd3fb522b4ff";  // "radur:assistant"
// The trigger test passes this id as a parsed value, while the cron test spells the same id in
// upper case inside its scope string, so the two must be kept in step when it changes.
constexpr std::string_view kJob = "6f1c2a4e-8b3d-4e5f-9a10-b2c3d4e5f607";

// The parse result is dereferenced unchecked, so callers must pass a literal that is valid RFC
// 3339.
core::Timestamp at(std::string_view text) { return *core::parse_rfc3339(text); }

// A text that does not parse is recorded as a failure together with the text, and a default id is
// returned, so the test runs on to its other checks without reading an empty result.
template <class Id>
Id id(std::string_view text) {
  auto parsed = Id::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Id());
}

// The ids are derived while the table is initialised and compared in the loop. The two hand rows
// differ in the instance alone, so an absent instance must hash a different string from a present
// one. The instance is given in upper case on purpose: it is parsed first, so the caller's
// spelling cannot reach the hash.
TEST(RadurIdDerivation, NamedAndHandAgents) {
  const struct {
    RadurId derived;
    std::string_view expected;
  } cases[] = {
      {RadurId::from_name("assistant"), kAssistant},
      // Case and space sensitive; the empty name is the id of "radur:".
      {RadurId::from_name("Coder"), "034623eb-2eaa-5bf8-a17c-2afc7e7938fb"},
      {RadurId::from_name("coder"), "d0ce9b8f-5995-513a-89f6-b63ebc6b11a2"},
      {RadurId::from_name(" coder"), "2b51ace5-844e-5c97-87ed-9d2010e2790d"},
      {RadurId::from_name(""), "62b656e9-3ceb-521f-a4eb-2c2c80b911ef"},
      // "researcher:lead", then with the instance's lower-case text appended.
      {RadurId::from_hand_radur("researcher", "lead", std::nullopt), "e1f094b3-85bd-57ff-a134-5e277b735ed7"},
      {RadurId::from_hand_radur("researcher", "lead", *core::Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D")),
       "fe9d36b5-542b-5bf5-871e-fafe7b79cbfc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.derived.to_string(), c.expected);
    // Version 5 marks a name-based id and shows as the first digit of the third group, the 5 of
    // "5c13" in the assistant's id.
    EXPECT_EQ(c.derived.uuid().version(), 5);
  }
  // The debug form puts the type name around the text, so ids of different types can be told apart
  // in output.
  EXPECT_EQ(RadurId::from_name("assistant").debug(), "RadurId(30dd16ad-d52d-5c13-b9af-fd3fb522b4ff)");
}

// "telegram" and "Telegram" must land in one session. The Greek row needs a mapping that looks at
// a letter's place in its word: lowering each character alone would end the word in a plain sigma,
// hash different bytes and give another session.
TEST(SessionIdDerivation, ChannelsAreLowerCasedWithFullUnicodeMapping) {
  const RadurId agent = id<RadurId>(kAssistant);
  const struct {
    std::string_view channel;
    std::string_view expected;
  } cases[] = {
      {"telegram", "7eba8abb-c8e5-5004-a52f-426aaa87284f"},
      {"Telegram", "7eba8abb-c8e5-5004-a52f-426aaa87284f"},
      {"", "df3640ef-455a-5765-b934-af9fc95e4952"},  // the agent text and a colon
      // "οδος ä": the capital sigma at the end of a word becomes the final sigma.
      {"ΟΔΟΣ Ä", "e400a13a-a2be-5a65-b604-6afdbb36439a"},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionId::for_channel(agent, c.channel).to_string(), c.expected) << c.channel;
  // Another agent id, hashed through its text form.
  EXPECT_EQ(SessionId::for_channel(id<RadurId>("b905fed5-ca6d-58f7-a81a-c73595b7efcb"), "Telegram").to_string(),
            "3a973652-6792-5d43-82a7-adcbc1acb8e6");
}

// The scope is the channel, a colon and the sender. An empty sender counts as absent, which leaves
// the bare channel and therefore the same session as the channel itself. An empty channel gives no
// scope even when a sender is known, and the session is then the one that the empty channel
// derives.
TEST(SessionIdDerivation, SenderScopes) {
  const RadurId agent = id<RadurId>(kAssistant);
  const struct {
    std::string_view channel;
    std::optional<std::string_view> sender;
    std::optional<std::string> scope;
    std::string_view session;
  } cases[] = {
      {"telegram", "Alice", "telegram:Alice", "fe1ad09c-a35e-57e3-b6d6-c98fd3eb7fb7"},
      {"telegram", "", "telegram", "7eba8abb-c8e5-5004-a52f-426aaa87284f"},
      {"telegram", std::nullopt, "telegram", "7eba8abb-c8e5-5004-a52f-426aaa87284f"},
      {"", "Alice", std::nullopt, "df3640ef-455a-5765-b934-af9fc95e4952"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + "|" + std::string(c.sender.value_or("<none>")));
    EXPECT_EQ(compose_sender_scope(c.channel, c.sender), c.scope);
    EXPECT_EQ(SessionId::for_sender_scope(agent, c.channel, c.sender).to_string(), c.session);
  }
  // The composed scope keeps the sender's case, "telegram:Alice", but the channel derivation
  // lower-cases it before hashing. Senders that differ in case alone therefore share a session.
  EXPECT_EQ(SessionId::for_sender_scope(agent, "telegram", "Alice"), SessionId::for_channel(agent, "telegram:alice"));
}

// Three derivations are pinned here, and they differ in what they lower-case before hashing.
// Making them uniform would move the sessions of fires already stored under the present ids.
TEST(SessionIdDerivation, CronAndTriggerFires) {
  const RadurId agent = id<RadurId>(kAssistant);
  const core::Uuid job = *core::Uuid::parse(kJob);
  // The scheduler's scope is lower-cased as a whole, "T" and "Z" included.
  EXPECT_EQ(SessionId::for_cron_fire(agent, "6F1C2A4E-8B3D-4E5F-9A10-B2C3D4E5F607:2025-01-02T03:04:05.000000000Z")
                .to_string(),
            "8903c6bf-1446-5f83-9b21-e4d15907fe60");
  // By id: nothing lower-cased, the time with nine fraction digits.
  EXPECT_EQ(SessionId::for_trigger_fire(agent, job, at("2025-01-02T03:04:05.123456789Z")).to_string(),
            "08fbc396-93ad-57a7-ac73-3eb4a38fd9c4");
  // By key: only the key is lower-cased; a whole second still has nine zeros.
  EXPECT_EQ(SessionId::for_trigger_key_fire(agent, "webhook:Deploy", at("2025-01-02T03:04:05Z")).to_string(),
            "77626c64-62cc-5364-8142-1af4fc4d9d54");
  // The same agent and key one second apart must give two sessions, since the fire time is part of
  // what is hashed.
  EXPECT_NE(SessionId::for_trigger_key_fire(agent, "webhook:Deploy", at("2025-01-02T03:04:05Z")),
            SessionId::for_trigger_key_fire(agent, "webhook:Deploy", at("2025-01-02T03:04:06Z")));
}

// Letter case counts for users, unlike for channels: "alice" and "Alice" are two ids. The empty
// name is accepted too and has an id of its own.
TEST(UserIdDerivation, NameIsHashedUnchanged) {
  // The namespace enters the hash of each derived user id, so changing one digit of it would
  // detach stored data from its users.
  EXPECT_EQ(kUserNamespace.to_string(), "43584147-5f55-5345-525f-4e535f763501");
  EXPECT_EQ(UserId::from_name("alice").to_string(), "7177817a-2d43-5611-abed-4b588a78620c");
  EXPECT_EQ(UserId::from_name("Alice").to_string(), "f96ef0a1-38fd-56ac-ad0d-f4f3ea4ab1ef");
  EXPECT_EQ(UserId::from_name("").to_string(), "162ef237-21fa-59f8-806a-d0add10c6ffd");
  // The filter form is the text of the same derived id, so it can be compared with stored user ids
  // directly.
  EXPECT_EQ(derived_filter_user_id("alice"), "7177817a-2d43-5611-abed-4b588a78620c");
  // No name stays no filter. Hashing it as the empty name would yield a real id and select that
  // user's records instead.
  EXPECT_EQ(derived_filter_user_id(std::nullopt), std::nullopt);
  // Avatars are keyed by the user derivation with case kept, so this equals the id of "Alice"
  // above and not that of "alice".
  EXPECT_EQ(avatar_id("Alice"), "f96ef0a1-38fd-56ac-ad0d-f4f3ea4ab1ef");
}

TEST(Identifiers, RandomIdsAreVersionFourAndDistinct) {
  const RadurId a = RadurId::random();
  EXPECT_EQ(a.uuid().version(), 4);
  EXPECT_NE(a, RadurId::random());
  // Two elements remain only if the ids differ, because a set drops duplicates. Building it also
  // needs a hash for the id type.
  std::unordered_set<SessionId> sessions{SessionId::random(), SessionId::random()};
  EXPECT_EQ(sessions.size(), 2u);
}

// The four spellings are 36, 32, 38 and 45 characters long: hyphenated, bare, braced and with the
// URN prefix. Hex digits and prefix are read in either case, and each spelling is written back as
// the same lower-case hyphenated text.
TEST(Identifiers, ParseAnyStandardTextAndWriteLowerHyphenated) {
  for (std::string_view text : {"30DD16AD-D52D-5C13-B9AF-FD3FB522B4FF", "30dd16add52d5c13b9affd3fb522b4ff",
                                "{30dd16ad-d52d-5c13-b9af-fd3fb522b4ff}",
                                "URN:UUID:30dd16ad-d52d-5c13-b9af-fd3fb522b4ff"}) {
    auto parsed = UserId::parse(text);
    // A failed parse must end the test here, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), kAssistant);
  }
  // The text has ten characters, some of them not hex digits, and the error reported is the
  // length.
  EXPECT_EQ(SessionId::parse("not-a-uuid").error().display(),
            "invalid UUID: found 10 characters, expected 32, 36, 38 or 45");
}

// A record holding each identifier type, to see them as fields.
struct Holder {
  RadurId agent;
  // Optional, so that the JSON reader test can give null here and still read the record.
  std::optional<SessionId> session;
  std::vector<UserId> users;
  friend bool operator==(const Holder&, const Holder&) = default;
};

// The order of the fields is the order of the keys in the golden JSON, TOML and MessagePack below,
// and the order of the elements in the positional shape. Moving a field changes those written
// forms.
constexpr auto serde_describe(serde::Tag<Holder>) {
  using serde::field;
  return serde::record<Holder>("Holder", field("agent", &Holder::agent), field("session", &Holder::session),
                               field("users", &Holder::users));
}

// Each member is filled with a different id, so a reader that swapped or dropped a field would
// fail the round-trip comparison.
Holder sample() {
  return Holder{id<RadurId>(kAssistant), id<SessionId>("7eba8abb-c8e5-5004-a52f-426aaa87284f"),
                {id<UserId>("7177817a-2d43-5611-abed-4b588a78620c")}};
}

TEST(IdentifierForms, GoldenJsonTomlAndMessagePack) {
  const Holder h = sample();
  EXPECT_EQ(serde::to_json(h),
            R"({"agent":"30dd16ad-d52d-5c13-b9af-fd3fb522b4ff","session":"7eba8abb-c8e5-5004-a52f-426aaa87284f",)"
            R"("users":["7177817a-2d43-5611-abed-4b588a78620c"]})");
  EXPECT_EQ(serde::to_toml(h, {}).value(),
            "agent = \"30dd16ad-d52d-5c13-b9af-fd3fb522b4ff\"\n"
            "session = \"7eba8abb-c8e5-5004-a52f-426aaa87284f\"\n"
            "users = [\"7177817a-2d43-5611-abed-4b588a78620c\"]\n");
  // MessagePack stores an id as raw bytes, not as text. 83 opens a map of three, a5 a
  // five-character key, c410 a binary value of 16 bytes, and 91 an array of one element.
  EXPECT_EQ(hex(serde::to_msgpack(h)),
            "83"
            "a56167656e74" "c410" "30dd16add52d5c13b9affd3fb522b4ff"
            "a773657373696f6e" "c410" "7eba8abbc8e55004a52f426aaa87284f"
            "a5757365727391" "c410" "7177817a2d435611abed4b588a78620c");
  // The reader is not told which shape was written: it must accept both the map with keys and the
  // array in field order.
  for (const auto& bytes : {serde::to_msgpack(h), serde::to_msgpack(h, serde::Shape::Positional)}) {
    auto back = serde::from_msgpack<Holder>(bytes);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, h);
  }
  auto from_toml = serde::from_toml<Holder>(serde::to_toml(h, {}).value());
  ASSERT_TRUE(from_toml) << from_toml.error().display();
  EXPECT_EQ(*from_toml, h);
}

TEST(IdentifierForms, ReadersTakeAnyTextFormButOnlySixteenBytesInMessagePack) {
  auto json = serde::from_json<Holder>(
      R"({"agent":"30DD16ADD52D5C13B9AFFD3FB522B4FF","session":null,"users":[]})");
  ASSERT_TRUE(json) << json.error().display();
  EXPECT_EQ(json->agent.to_string(), kAssistant);
  // The id was read as 32 upper-case digits and is written lower-case with hyphens, so the
  // spelling of the input is not kept.
  EXPECT_EQ(serde::to_json(json->agent), R"("30dd16ad-d52d-5c13-b9af-fd3fb522b4ff")");

  // The error is placed at the end of the value: eight characters and two quotes make column 10.
  EXPECT_EQ(serde::from_json<RadurId>(R"("30dd16ad")").error().display(),
            "invalid UUID: found 8 characters, expected 32, 36, 38 or 45 at line 1 column 10");
  EXPECT_EQ(serde::from_json<RadurId>("7").error().display(),
            "invalid type: integer `7`, expected a string at line 1 column 1");

  // c40f announces 15 bytes and c411 announces 17, one to either side of the required 16. d924 is
  // a string of 36 characters holding a well-formed id, still refused because MessagePack takes
  // the binary form alone. The spaces separate header from payload and are skipped by unhex.
  const struct {
    std::string_view bytes;
    std::string_view error;
  } bad[] = {
      {"c40f 30dd16add52d5c13b9affd3fb522b4", "invalid length 15, expected 16 bytes"},
      {"c411 30dd16add52d5c13b9affd3fb522b4ff00", "invalid length 17, expected 16 bytes"},
      {"d924 33306464313661642d643532642d356331332d623961662d666433666235323262346666",
       "invalid type: string \"30dd16ad-d52d-5c13-b9af-fd3fb522b4ff\", expected 16 bytes"},
  };
  // The bare message is compared, so a position in the input is not part of the expectation.
  for (const auto& c : bad) EXPECT_EQ(serde::from_msgpack<RadurId>(unhex(c.bytes)).error().message, c.error);
}

// The prefix must match exactly, from the first character and with its colon. Another case, a
// missing colon or a leading space makes it an ordinary name, and the empty name is not refused
// here either.
TEST(ValidateRadurName, RefusesOnlyTheReservedPrefix) {
  for (std::string_view ok : {"_Operator:node-1", "_operator", "", "assistant", " _operator:x"}) {
    EXPECT_TRUE(validate_radur_name(ok)) << ok;
  }
  const auto refused = validate_radur_name("_operator:node-\"1\"");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CorvexaError::Kind::InvalidInput);
  // The name is quoted in the message with its own quotes escaped by backslashes, so the reader
  // can see where it ends.
  EXPECT_EQ(refused.error().display(),
            "Invalid input: Radur name \"_operator:node-\\\"1\\\"\" uses reserved namespace '_operator:' "
            "(operator-node synthetic names — see #4980)");
}

TEST(StripReservedSenderMetadata, RemovesTheSixKeysWhateverTheirValues) {
  JsonMap metadata{{"sender_channel", "telegram"}, {"topic", "x"},           {"sender_user_id", nullptr},
                   {"sender_chat_id", 7},          {"sender_chat_scope", {}}, {"sender_display_name", "Eve"},
                   {"sender_account_id", true},    {"Sender_channel", "kept"}};
  // The map is edited in place and keys are matched exactly, so "Sender_channel" with a capital
  // stays. The values removed include a null, a number and a boolean, which shows that the value's
  // type plays no part.
  strip_reserved_sender_metadata(metadata);
  EXPECT_EQ(metadata, (JsonMap{{"Sender_channel", "kept"}, {"topic", "x"}}));
}

}  // namespace
}  // namespace corvexa::types
