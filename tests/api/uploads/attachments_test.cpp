/*
 * Checks how the uploads a message refers to become content blocks, and who may use them. The
 * fixture tests store real files with their metadata in a temporary folder, then resolve
 * references to them under a caller and a read limit. An unreadable upload turns into a note and
 * an unusable reference is skipped, but one the caller may not access refuses the whole call. PDF
 * extraction and the access rule are also called directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/uploads/attachments.h"
#include "core/base64.h"
#include "support/temp_dir.h"

namespace corvexa::api::uploads {
namespace {

namespace fs = std::filesystem;
using types::ContentBlock;

class AttachmentsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a folder that
  // could not be prepared.
  void SetUp() override { ASSERT_TRUE(ensure_upload_dir(dir_)); }

  // Stores `bytes` as an upload with metadata and answers its id.
  std::string store(std::string_view filename, std::string_view type, std::string_view bytes,
                    std::optional<types::UserId> owner = std::nullopt) {
    // `UserId` serves only as a source of random UUID text; the upload's id has no tie to `owner`.
    const std::string id = types::UserId::random().to_string();
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(write_upload(dir_, on_disk_name(id, type, filename), bytes));
    EXPECT_TRUE(persist_upload_meta(dir_, id, {std::string(filename), std::string(type), owner}));
    return id;
  }

  std::vector<ContentBlock> resolve(const std::vector<AttachmentRef>& refs,
                                    std::optional<AuthenticatedApiUser> caller = std::nullopt) {
    // The read limit of 1 << 20 bytes, 1 MiB, is well above the files stored by the tests that use
    // this helper. A refusal is recorded as a failure and yields an empty list, so the callers'
    // size checks stop before indexing.
    auto blocks = resolve_attachments(dir_, refs, caller, 1 << 20, registry_);
    EXPECT_TRUE(blocks);
    return blocks ? *blocks : std::vector<ContentBlock>{};
  }

  static std::string text_of(const ContentBlock& block) {
    // The marker makes a block of the wrong kind show up as a plain text mismatch instead of a
    // null dereference.
    const auto* text = std::get_if<ContentBlock::Text>(&block.value);
    return text ? text->text : std::string("<not text>");
  }

  testing::TempDir home_;
  // Built from `home_`, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path dir_ = home_ / "uploads";
  // gtest builds a new fixture for each test, so no entry carries over from one to the next.
  UploadRegistry registry_;
};

TEST_F(AttachmentsTest, EachKindBecomesItsBlockFollowedByTheSavedToLine) {
  const std::string image = store("a.png", "image/png", "PNGDATA");
  // The note and the blob are stored with the same generic type, yet only the note is inlined, so
  // the declared type alone does not decide.
  const std::string notes = store("notes.md", "application/octet-stream", "# Title");
  const std::string binary = store("blob.bin", "application/octet-stream", "\x01\x02");
  const auto blocks = resolve({{image, "", ""}, {notes, "", ""}, {binary, "", ""}});
  // Two blocks for each upload: the contents at 0, 2 and 4, each followed by its "saved to" line.
  ASSERT_EQ(blocks.size(), 6u);
  const auto* picture = std::get_if<ContentBlock::Image>(&blocks[0].value);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->media_type, "image/png");
  EXPECT_EQ(picture->data, core::base64_encode("PNGDATA"));
  EXPECT_EQ(text_of(blocks[1]), "[File: a.png] saved to " + (dir_ / (image + ".png")).string());
  EXPECT_EQ(text_of(blocks[2]), "[Attached file: notes.md (7 bytes)]\n\n# Title");
  EXPECT_EQ(text_of(blocks[4]),
            "[Attached file: blob.bin (application/octet-stream)] — content not inlined for this type; the raw file "
            "is available on disk.");
}

TEST_F(AttachmentsTest, LongTextIsCutAndBadUtf8IsRepaired) {
  // One character over the 200K limit. The header still reports the full stored size, 200001
  // bytes.
  const std::string long_id = store("big.txt", "text/plain", std::string(200'001, 'a'));
  // The byte 0xFF never occurs in valid UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD,
  // while the header's 3 bytes count the stored "ok" and the bad byte.
  const std::string bad_id = store("bad.txt", "text/plain", "ok\xff");
  const auto blocks = resolve({{long_id, "", ""}, {bad_id, "", ""}});
  ASSERT_EQ(blocks.size(), 4u);
  const std::string cut = text_of(blocks[0]);
  EXPECT_TRUE(cut.starts_with("[Attached file: big.txt (200001 bytes, truncated)]\n\n")) << cut.substr(0, 80);
  EXPECT_TRUE(cut.ends_with(std::string(10, 'a') + "\n\n[…file truncated at 200K chars; content continues beyond this point…]"));
  EXPECT_EQ(text_of(blocks[2]), "[Attached file: bad.txt (3 bytes)]\n\nok\xEF\xBF\xBD");
}

TEST_F(AttachmentsTest, AFileThatCannotBeReadLeavesANoteForTheModel) {
  const std::string gone = store("report.csv", "text/csv", "a,b");
  // The side file stays behind, which is how the note can still give the name report.csv.
  fs::remove(dir_ / (gone + ".csv"));
  const std::string big = store("big.txt", "text/plain", "0123456789");
  auto blocks = resolve_attachments(dir_, {{gone, "", ""}, {"not-a-uuid", "", ""}, {big, "", ""}}, std::nullopt,
                                    4, registry_);  // big.txt is over the read limit
  ASSERT_TRUE(blocks);
  // Three references give two blocks: the malformed id is skipped without a note, and an
  // unreadable file gets its note but no "saved to" line.
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ(text_of((*blocks)[0]), "[Attached file: report.csv] — the file could not be read.");
  EXPECT_EQ(text_of((*blocks)[1]), "[Attached file: big.txt] — the file could not be read.");
}

TEST_F(AttachmentsTest, UploadWithoutMetadataUsesTheReferenceTypeAndItsId) {
  const std::string id = types::UserId::random().to_string();
  ASSERT_TRUE(write_upload(dir_, id + ".png", "IMG"));
  EXPECT_TRUE(resolve({{id, "", ""}}).empty()) << "no metadata and no type: skipped";
  // The type in the reference is enough to treat the file as an image, but its name x.png is not
  // used: the line shows the id.
  const auto blocks = resolve({{id, "x.png", "image/png"}});
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(text_of(blocks[1]), "[File: " + id + "] saved to " + (dir_ / (id + ".png")).string());
}

TEST_F(AttachmentsTest, OneRefusedUploadRefusesTheWholeMessage) {
  const auto owner = types::UserId::random();
  const std::string mine = store("a.txt", "text/plain", "mine", owner);
  const std::string theirs = store("b.txt", "text/plain", "theirs", types::UserId::random());
  const AuthenticatedApiUser user{"alice", owner, types::UserRole::User};
  // The caller's own file comes first and would resolve, yet the result is an error that names the
  // other upload.
  auto refused = resolve_attachments(dir_, {{mine, "", ""}, {theirs, "", ""}}, user, 1 << 20, registry_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().file_id, theirs);

  // An admin may use another user's upload, while a call without a caller may not use one that has
  // an owner.
  const AuthenticatedApiUser admin{"root", types::UserId::random(), types::UserRole::Admin};
  EXPECT_TRUE(resolve_attachments(dir_, {{theirs, "", ""}}, admin, 1 << 20, registry_));
  EXPECT_FALSE(resolve_attachments(dir_, {{theirs, "", ""}}, std::nullopt, 1 << 20, registry_));
}

// A one-page PDF whose text layer says `text` (ASCII, no parentheses).
std::string tiny_pdf(std::string_view text) {
  // PDF text operators: BT and ET enclose the text, Tf picks the font and size, Td moves to the
  // position and Tj draws the string in parentheses.
  const std::string content = "BT /F1 12 Tf 72 712 Td (" + std::string(text) + ") Tj ET";
  // Order matters: the loop numbers the objects from 1 by position, and references such as `4 0 R`
  // rely on those numbers.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
      ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // There is no cross-reference table, so a reader has to find the objects by scanning the file.
  return out + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

TEST_F(AttachmentsTest, APdfContributesItsTextOrTheReasonItHasNone) {
  const std::string readable = store("report.pdf", "application/pdf", tiny_pdf("Quarterly figures rose"));
  const std::string broken = store("broken.pdf", "application/pdf", "%PDF-1.4 nothing else");
  const auto blocks = resolve({{readable, "", ""}, {broken, "", ""}});
  ASSERT_EQ(blocks.size(), 4u);
  const std::string text = text_of(blocks[0]);
  EXPECT_TRUE(text.starts_with("[Attached PDF: report.pdf (")) << text;
  EXPECT_NE(text.find("Quarterly figures rose"), std::string::npos) << text;
  // The failure takes the place of the text inside the block and leaves the other PDF alone. Only
  // the start is compared, as the reason comes after it.
  const std::string note = text_of(blocks[2]);
  EXPECT_TRUE(note.starts_with("[Attached PDF: broken.pdf (21 bytes)]\n\n[Could not extract text: ")) << note;

  EXPECT_EQ(extract_pdf_text("").error(), "PDF is empty");
  // One byte over the limit. The spaces are no PDF either, so getting this message shows that the
  // size is judged first.
  EXPECT_EQ(extract_pdf_text(std::string(kMaxPdfExtractionBytes + 1, ' ')).error(),
            "PDF exceeds the 20 MiB extraction limit; chunk the document or use OCR instead");
  // This page is well formed but draws an empty string, so extraction works and finds nothing.
  EXPECT_EQ(extract_pdf_text(tiny_pdf("")).error(),
            "PDF contains no extractable text (scanned image-only PDF — OCR is not supported yet)");
}

TEST(UploadAccess, FollowsTheUploaderAndTheRole) {
  const auto uploader = types::UserId::random();
  const UploadMetadata owned{"a", "text/plain", uploader};
  const UploadMetadata unowned{"a", "text/plain", std::nullopt};
  // Only a Viewer, so the access granted below rests on the matching user id and not on the role.
  const AuthenticatedApiUser self{"u", uploader, types::UserRole::Viewer};
  const AuthenticatedApiUser other{"o", types::UserId::random(), types::UserRole::User};
  const AuthenticatedApiUser admin{"a", types::UserId::random(), types::UserRole::Admin};
  // Without metadata the owner is unknown: a call with no caller and an admin pass, while an
  // ordinary user is refused.
  EXPECT_TRUE(may_access_upload(std::nullopt, std::nullopt));
  EXPECT_TRUE(may_access_upload(std::nullopt, admin));
  EXPECT_FALSE(may_access_upload(std::nullopt, other));
  // Metadata that names no uploader leaves the file open to a call without a caller; a recorded
  // uploader closes it.
  EXPECT_TRUE(may_access_upload(unowned, std::nullopt));
  EXPECT_FALSE(may_access_upload(owned, std::nullopt));
  EXPECT_TRUE(may_access_upload(owned, self));
  EXPECT_TRUE(may_access_upload(owned, admin));
  EXPECT_FALSE(may_access_upload(owned, other));
}

}  // namespace
}  // namespace corvexa::api::uploads
