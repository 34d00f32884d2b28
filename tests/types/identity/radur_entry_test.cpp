// The registry's agent entry: its default, and what survives a save and
// restore through the store's row, the permission mode above all.

#include "types/identity/radur_entry.h"

#include "core/serde/codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvexa::types {
namespace {

// Follows an agent entry from its defaults through the stored row and back. The tests turn a
// filled entry into a row together with a save time, then restore it and compare field by field,
// since some fields are kept and others reset. The mode needs most care because it limits the
// tools: a missing mode and a damaged one are treated differently.
TEST(RadurEntry, DefaultEntryStartsCreatedInFullModeWithOneClockReading) {
  const RadurEntry e;
  EXPECT_EQ(e.state, RadurState::Created);
  EXPECT_EQ(e.mode, RadurMode::Full);
  EXPECT_EQ(e.created_at, e.last_active);
  EXPECT_NE(e.id.uuid(), e.session_id.uuid());
  EXPECT_NE(e.id, RadurEntry{}.id);
  EXPECT_EQ(e.manifest, RadurManifest{});
  EXPECT_FALSE(e.parent.has_value() || e.parent_unknown || e.reset_reason.has_value());
}

// The fields set here differ from their defaults, so the round trip can tell a value that was kept
// from one that was reset.
RadurEntry sample_entry(RadurMode mode) {
  RadurEntry e;
  e.name = "coder";
  e.manifest.name = "coder";
  e.state = RadurState::Suspended;
  e.mode = mode;
  e.parent = RadurId::from_name("boss");
  e.children = {RadurId::from_name("helper")};
  e.source_toml_path = "/home/u/.radur-ostrel/agents/coder/radur.toml";
  e.tags = {"t"};
  e.identity.emoji = "🤖";
  e.onboarding_completed = true;
  e.force_session_wipe = true;
  e.reset_reason = SessionResetReason::Idle;
  e.has_processed_message = true;
  return e;
}

TEST(RadurEntry, RestrictedModesSurviveARestart) {
  const core::Timestamp saved_at = core::now_utc();
  for (RadurMode mode : {RadurMode::Observe, RadurMode::Assist, RadurMode::Full}) {
    const RadurEntry before = sample_entry(mode);
    const StoredRadurEntry row = stored_radur_entry(before, saved_at);
    EXPECT_EQ(row.mode, mode);
    // The flag tells a row that knows its agent has no parent from one that never recorded the
    // matter.
    EXPECT_TRUE(row.lineage_recorded);
    const RadurEntry after = restore_radur_entry(row);
    EXPECT_EQ(after.mode, mode) << serde::name_of(mode);
    // What the row keeps comes back; the rest starts afresh.
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.name, "coder");
    EXPECT_EQ(after.manifest, before.manifest);
    EXPECT_EQ(after.state, RadurState::Suspended);
    EXPECT_EQ(after.created_at, before.created_at);
    // The restored activity time is the moment of the save, not the time the entry itself held.
    EXPECT_EQ(after.last_active, saved_at);
    EXPECT_EQ(after.parent, before.parent);
    EXPECT_FALSE(after.parent_unknown);
    EXPECT_EQ(after.session_id, before.session_id);
    EXPECT_EQ(after.source_toml_path, before.source_toml_path);
    EXPECT_EQ(after.identity, before.identity);
    EXPECT_TRUE(after.children.empty() && after.tags.empty());
    EXPECT_FALSE(after.onboarding_completed || after.force_session_wipe || after.has_processed_message);
    EXPECT_FALSE(after.reset_reason.has_value());
  }
}

TEST(RadurEntry, RowsFromBeforeModesWereKeptRestoreInFullMode) {
  // An older row is imitated by clearing what such rows lack. Its Observe mode is removed with the
  // column, so it comes back as Full, and the parent is marked unknown rather than absent.
  StoredRadurEntry old_row = stored_radur_entry(sample_entry(RadurMode::Observe), core::now_utc());
  old_row.mode.reset();
  old_row.lineage_recorded = false;
  old_row.parent.reset();
  const RadurEntry restored = restore_radur_entry(old_row);
  EXPECT_EQ(restored.mode, RadurMode::Full);
  EXPECT_TRUE(restored.parent_unknown);
}

// No column means no stored mode, which the restore step turns into Full. Text that is present but
// not an exact name gives Observe, the mode that lets no tool through. Mixing up the two cases
// would either lock older agents or open damaged rows.
TEST(RadurEntry, StoredModeColumnReadsNamesAndFailsClosed) {
  struct Case {
    std::optional<std::string_view> column;
    std::optional<RadurMode> mode;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"observe", RadurMode::Observe},
      {"assist", RadurMode::Assist},
      {"full", RadurMode::Full},
      // Damaged values never unlock tools.
      {"Full", RadurMode::Observe},
      {"", RadurMode::Observe},
      {"admin", RadurMode::Observe},
  };
  for (const Case& c : cases) EXPECT_EQ(read_stored_radur_mode(c.column), c.mode) << c.column.value_or("(null)");
  EXPECT_EQ(serde::name_of(RadurMode::Assist), "assist");
}

}  // namespace
}  // namespace corvexa::types
