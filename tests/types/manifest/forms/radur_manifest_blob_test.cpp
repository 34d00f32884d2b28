// The stored manifest blob: golden bytes of the default and the full-featured
// manifest, the byte-for-byte round trip the store's loader relies on, the
// key forms and omissions of the map, and the decoder's refusals.

#include "types/manifest/forms/radur_manifest_blob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/hex.h"
#include "types/manifest/forms/radur_manifest_toml.h"

namespace corvexa::types {
namespace {

using testing::hex;
using testing::read_fixture;
using testing::unhex;
using Bytes = std::vector<std::uint8_t>;

// A golden hex fixture: hex digits, any white space between them.
Bytes golden(const std::string& name) { return unhex(read_fixture(name)); }

Bytes encode(const RadurManifest& m) {
  auto blob = encode_manifest_blob(m);
  EXPECT_TRUE(blob.has_value()) << (blob ? "" : blob.error().message);
  return blob ? *blob : Bytes{};
}

RadurManifest decode_ok(const Bytes& blob) {
  auto m = decode_manifest_blob(blob);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
  return m ? std::move(*m) : RadurManifest{};
}

std::string decode_error(const Bytes& blob) {
  auto m = decode_manifest_blob(blob);
  return m ? "(no error)" : m.error().message;
}

RadurManifest full_manifest() {
  auto m = manifest_from_toml_text(read_fixture("radur_full.toml"));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().display());
  return m ? std::move(*m) : RadurManifest{};
}

// A MessagePack fixstr.
std::string str(std::string_view s) { return hex(Bytes{static_cast<std::uint8_t>(0xa0 | s.size())}) + hex(Bytes(s.begin(), s.end())); }

TEST(ManifestBlobGolden, DefaultManifest) {
  const Bytes blob = encode(RadurManifest{});
  EXPECT_EQ(hex(blob), hex(golden("radur_default.msgpack.hex")));
  // A map 16 of 53 entries whose first key is "name".
  EXPECT_EQ(hex(blob).substr(0, 16), "de0035a46e616d65");
}

TEST(ManifestBlobGolden, FullManifestDecodesAndEncodesByteForByte) {
  const Bytes stored = golden("radur_full.msgpack.hex");
  const RadurManifest full = full_manifest();
  EXPECT_EQ(hex(encode(full)), hex(stored));
  const RadurManifest decoded = decode_ok(stored);
  EXPECT_EQ(decoded, full);
  EXPECT_EQ(hex(encode(decoded)), hex(stored));
  // Every one of the 61 keys is present.
  EXPECT_EQ(hex(stored).substr(0, 6), "de003d");
}

TEST(ManifestBlobEncode, ConditionalEntriesAndNils) {
  RadurManifest m;
  const std::string base = hex(encode(m));
  EXPECT_EQ(base.find(str("owner")), std::string::npos);
  EXPECT_NE(base.find(str("pinned_model") + "c0"), std::string::npos);
  EXPECT_NE(base.find(str("profile") + "c0"), std::string::npos);

  m.exec_policy_inherited = true;
  m.fallback_models.emplace();
  const std::string more = hex(encode(m));
  EXPECT_EQ(more.substr(0, 6), "de0037");
  EXPECT_NE(more.find(str("exec_policy_inherited") + "c3"), std::string::npos);
  EXPECT_NE(more.find(str("fallback_models") + "90"), std::string::npos);

  m.exec_policy_inherited = false;
  m.fallback_models.reset();
  EXPECT_EQ(hex(encode(m)), base);
}

TEST(ManifestBlobEncode, HashMapsAreWrittenInByteOrderWhateverTheirBuildOrder) {
  RadurManifest a;
  RadurManifest b;
  for (std::string_view k : {"b", "a", "B", "ab"}) a.metadata[std::string(k)] = std::string(k);
  for (std::string_view k : {"ab", "B", "a", "b"}) b.metadata[std::string(k)] = std::string(k);
  b.metadata.rehash(64);
  a.tools["z"].params["q"] = 1;
  a.tools["z"].params["p"] = 2;
  b.tools["z"].params["p"] = 2;
  b.tools["z"].params["q"] = 1;
  const Bytes blob = encode(a);
  EXPECT_EQ(blob, encode(b));
  const std::string h = hex(blob);
  const auto at = [&](std::string_view k) { return h.find(str(k) + str(k)); };
  EXPECT_LT(at("B"), at("a"));
  EXPECT_LT(at("a"), at("ab"));
  EXPECT_LT(at("ab"), at("b"));
}

TEST(ManifestBlobEncode, RefusesPathsThatAreNotUtf8) {
  RadurManifest m;
  m.workspaces["w"].path = std::string("/srv/\xff");
  auto blob = encode_manifest_blob(m);
  ASSERT_FALSE(blob.has_value());
  EXPECT_EQ(blob.error().message, "path contains invalid UTF-8 characters");
}

// A map of `count` entries from the given hex of keys and values.
Bytes map_of(int count, const std::string& entries) {
  return unhex(hex(Bytes{static_cast<std::uint8_t>(0x80 | count)}) + entries);
}

TEST(ManifestBlobDecode, KeysByNamePositionOrBytes) {
  const std::string x = str("x");
  EXPECT_EQ(decode_ok(map_of(1, "00" + x)).name, "x");
  EXPECT_FALSE(decode_ok(map_of(1, "cc3c81" + str("notify_on_timeout") + "c2")).async_tasks.notify_on_timeout);
  EXPECT_EQ(decode_ok(map_of(1, "c404" + hex(Bytes{'t', 'a', 'g', 's'}) + "91" + x)).tags,
            std::vector<std::string>{"x"});
  // Position 61 and another letter case are unknown keys: skipped with their values.
  EXPECT_EQ(decode_ok(map_of(2, "3d81" + x + "92c0c0" + str("Name") + x)), RadurManifest{});
  // The same unknown key may come any number of times.
  EXPECT_EQ(decode_ok(map_of(3, str("old") + "c0" + str("old") + "80" + str("name") + x)).name, "x");
  // An empty map, and bytes after the value.
  EXPECT_EQ(decode_ok(unhex("80")), RadurManifest{});
  EXPECT_EQ(decode_ok(unhex("81a46e616d65a178ffffff")).name, "x");
}

TEST(ManifestBlobDecode, RefusalsEndTheWholeRead) {
  struct Case {
    Bytes blob;
    std::string_view message;
  };
  const std::string x = str("x");
  const Case cases[] = {
      {map_of(2, str("name") + x + str("name") + x), "duplicate field `name`"},
      {map_of(2, str("name") + x + "00" + x), "duplicate field `name`"},
      {map_of(1, "ff" + x), "invalid type: integer `-1`, expected field identifier"},
      // A signed form names no field, even holding a field's position.
      {map_of(1, "d000" + x), "invalid type: integer `0`, expected field identifier"},
      {map_of(1, "d30000000000000000" + x), "invalid type: integer `0`, expected field identifier"},
      {map_of(1, "c0" + x), "invalid type: unit value, expected field identifier"},
      {map_of(1, str("enabled") + "01"), "invalid type: integer `1`, expected a boolean"},
      {map_of(1, str("skills") + "c401ff"),
       "invalid type: byte array, expected a sequence (or any value, which will default to empty Vec)"},
      {unhex("2a"), "invalid type: integer `42`, expected struct RadurManifest"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.blob), c.message) << hex(c.blob);
  EXPECT_NE(decode_error(Bytes{}), "(no error)");
  EXPECT_NE(decode_error(map_of(2, str("name") + x)), "(no error)");
}

TEST(ManifestBlobDecode, LenientEntriesTakeNilAndOtherKinds) {
  const RadurManifest m = decode_ok(map_of(4, str("skills") + "c0" + str("fallback_models") + str("gpt") +
                                                 str("metadata") + "93010203" + str("exec_policy") + str("Allow")));
  EXPECT_TRUE(m.skills.empty());
  EXPECT_FALSE(m.fallback_models.has_value());
  EXPECT_TRUE(m.metadata.empty());
  ASSERT_TRUE(m.exec_policy.has_value());
  EXPECT_EQ(m.exec_policy->mode, ExecSecurityMode::Full);
}

TEST(ManifestBlobDecode, NestingStopsAtLevel1024) {
  // Level 1 is the manifest map, level 2 the metadata map, then arrays.
  const auto nested = [](int levels) {
    std::string h = "81" + str("metadata") + "81" + str("k");
    for (int i = 3; i <= levels; ++i) h += "91";
    return unhex(h + "c0");
  };
  EXPECT_EQ(decode_ok(nested(1023)).metadata.size(), 1u);
  EXPECT_EQ(decode_error(nested(1024)), "depth limit exceeded");
}

}  // namespace
}  // namespace corvexa::types
