/*
 * Pins the exact bytes an audit entry's hash is taken over, and the check that walks a run of
 * entries. Expected preimages are written out by hand and hashed separately, so a changed label,
 * separator or field order fails here before it makes stored chains unverifiable. The sample entry
 * feeds the hash tests, and the run check then links two such entries through prev_hash.
 */
#include "memory/audit/audit_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/digest.h"

namespace corvexa::memory {
namespace {

const std::string kPrev(64, 'a');

AuditEntry sample(std::uint64_t seq = 7, std::string prev = kPrev) {
  return build_entry(seq, "2025-01-02T03:04:05.123+00:00", "system", AuditAction::PermissionDenied, "GET /api/x",
                     "denied", std::nullopt, std::nullopt, std::move(prev));
}

TEST(AuditAction, NamesParseBackAndNothingElseDoes) {
  // The loop needs the enum values to run without gaps up to McpConnect; an action added after
  // that one is covered only once the bound moves.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(AuditAction::McpConnect); ++i) {
    const auto action = static_cast<AuditAction>(i);
    EXPECT_EQ(parse_audit_action(audit_action_name(action)), action);
  }
  EXPECT_EQ(parse_audit_action("PermissionDenied"), AuditAction::PermissionDenied);
  EXPECT_EQ(static_cast<int>(AuditAction::PermissionDenied), 15);
  for (std::string_view bad : {"permissiondenied", " PermissionDenied", "LlmCompletion"}) {
    EXPECT_FALSE(parse_audit_action(bad)) << bad;
  }
  auto empty = parse_audit_action("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "unknown audit action \"\"");
}

TEST(AuditEntryHash, HashesTheLabelledPreimage) {
  const auto e = sample();
  // The literal is split before `action` and `detail` because a hex escape swallows every hex
  // digit after it: `\x1Fa` would be read as a single escape.
  const std::string preimage =
      "\x1Fseq=7\x1Ftimestamp=2025-01-02T03:04:05.123+00:00\x1Fradur_id=system\x1F" "action=PermissionDenied"
      "\x1F" "detail=GET /api/x\x1Foutcome=denied\x1Fprev_hash=" + kPrev;
  EXPECT_EQ(e.hash, core::sha256_hex(preimage));
  EXPECT_EQ(sample(0).hash,
            core::sha256_hex("\x1Fseq=0" + preimage.substr(std::string("\x1Fseq=7").size())));
}

TEST(AuditEntryHash, ContextItemsChangeTheHash) {
  const auto entry = sample();
  auto base = AuditFields::of(entry);
  // A channel that is present but empty must hash differently from no channel. AuditFields holds
  // pointers, so this string has to outlive the hashing.
  const std::string empty_channel;
  auto with_channel = base;
  with_channel.channel = &empty_channel;
  EXPECT_NE(compute_entry_hash(base), compute_entry_hash(with_channel));

  const auto user = *core::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  auto with_user = base;
  with_user.user_id = &user;
  // The user id enters the preimage as its 16 raw bytes, not as text. The explicit length is
  // needed because the first byte is zero and would otherwise end the string.
  const std::string raw("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  const std::string preimage = "\x1Fseq=7\x1Ftimestamp=2025-01-02T03:04:05.123+00:00\x1Fradur_id=system\x1F"
                               "action=PermissionDenied\x1F" "detail=GET /api/x\x1Foutcome=denied\x1Fuser_id=" +
                               raw + "\x1Fprev_hash=" + kPrev;
  EXPECT_EQ(compute_entry_hash(with_user), core::sha256_hex(preimage));
}

TEST(AuditRunCheck, AcceptsLegacyHashesAndReportsTheFirstFault) {
  std::vector<AuditEntry> run{sample(0, std::string(kGenesisHash))};
  run.push_back(sample(1, run[0].hash));
  // The second entry carries the older preimage's hash.
  run[1].hash = compute_legacy_entry_hash(AuditFields::of(run[1]));
  auto tip = check_run(run, kGenesisHash);
  ASSERT_TRUE(tip) << tip.error();
  EXPECT_EQ(*tip, run[1].hash);
  // An empty run hands back the hash it was to start from.
  EXPECT_EQ(check_run({}, kPrev), kPrev);

  auto edited = run;
  // The stored hash stays as it was. The error quotes the hash of the current preimage as the
  // expected one, although this entry carried the older form.
  edited[1].detail = "GET /api/y";
  EXPECT_EQ(check_run(edited, kGenesisHash).error(),
            "hash mismatch at seq 1: expected " + compute_entry_hash(AuditFields::of(edited[1])) + " but found " +
                run[1].hash);
  // Both entries still match their own hashes; only the link from the first one to the given start
  // is wrong.
  EXPECT_EQ(check_run(run, kPrev).error(),
            "chain break at seq 0: expected prev_hash " + kPrev + " but found " + std::string(kGenesisHash));
}

}  // namespace
}  // namespace corvexa::memory
