/*
 * Exercises the upload store: how files are named, the private folder they live in, and how they
 * are read, written, found and aged out. An upload is a data file named after its id, plus a
 * hidden JSON side file with the same id that records name, type and uploader. The tests that
 * store files first prepare the folder with `ensure_upload_dir`, then check the outcome through
 * the store and through the plain file system.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/uploads/upload_store.h"
#include "core/serde/serde.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::api::uploads {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view kId = "3f0c5d8e-2b7a-4c1e-9f6d-0a1b2c3d4e5f";

TEST(UploadNames, StoredNameFollowsTheTypeThenTheClientExtension) {
  struct Case {
    std::string_view type, name, expected;
  };
  // A known type wins over the client's name, so image/png with x.gif gives .png. The generic type
  // falls back on the name's extension in lower case, a.TAR giving .tar, and drops it when it is
  // too long, holds a hyphen or is merely the rest of a dot file's name.
  const Case cases[] = {
      {"image/png", "x.gif", ".png"},          {" Image/JPEG ; q=1", "", ".jpg"},
      {"application/octet-stream", "a.TAR", ".tar"}, {"application/octet-stream", "a.toolongext", ""},
      {"application/octet-stream", ".bashrc", ""},   {"application/octet-stream", "a.b-c", ""},
      {"text/plain; charset=utf-8", "n.md", ".txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(on_disk_name(kId, c.type, c.name), std::string(kId) + std::string(c.expected)) << c.type << " " << c.name;
  }
  EXPECT_EQ(mime_base(" Text/HTML ; charset=x"), "text/html");
  EXPECT_EQ(upload_metadata_name(kId), "." + std::string(kId) + ".meta.json");
  EXPECT_TRUE(valid_file_id(kId));
  // Ids become part of file names, so text with path separators must not pass as one.
  EXPECT_FALSE(valid_file_id("../../etc/passwd"));
}

TEST(UploadDir, DefaultIsAPrivateFolderUnderTheHome) {
  TempDir home;
  const types::KernelConfig config;
  const fs::path dir = upload_dir(config, home.path());
  EXPECT_EQ(dir, home.path() / "uploads");
  ASSERT_TRUE(ensure_upload_dir(dir));
  struct stat info {};
  // `lstat` describes the entry itself, where `stat` would follow a link. The mask below leaves
  // out the file type bits.
  ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder others may enter, or a link in its place, is refused.
  const fs::path open_dir = home / "open";
  fs::create_directory(open_dir);
  // Set explicitly because the umask applies to `create_directory`: with 077 the folder would come
  // out private and be accepted.
  fs::permissions(open_dir, fs::perms(0755));
  EXPECT_FALSE(ensure_upload_dir(open_dir));
  const fs::path link = home / "link";
  // The target is the folder accepted above, so the link itself must be the reason for the
  // refusal.
  fs::create_directory_symlink(dir, link);
  EXPECT_FALSE(ensure_upload_dir(link));
}

TEST(UploadFiles, LinksPlantedInTheFolderAreNeverFollowed) {
  TempDir home;
  const fs::path dir = home / "uploads";
  ASSERT_TRUE(ensure_upload_dir(dir));
  testing::write_file(home / "secret.txt", "top secret");
  fs::create_symlink(home / "secret.txt", dir / (std::string(kId) + ".txt"));
  EXPECT_FALSE(find_upload_name(dir, kId, "text/plain", "a.txt"));
  EXPECT_FALSE(read_upload(dir, std::string(kId) + ".txt", 1024));
  // Writing over the link fails instead of writing through it.
  EXPECT_FALSE(write_upload(dir, std::string(kId) + ".txt", "x"));
  EXPECT_EQ(*core::read_file(home / "secret.txt"), "top secret");

  ASSERT_TRUE(write_upload(dir, std::string(kId) + ".dat", "payload"));
  // The type asked for would give .png, but the file stored as .dat is still found by its id.
  const auto found = find_upload_name(dir, kId, "image/png", "");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::string(kId) + ".dat");
  EXPECT_EQ(*read_upload(dir, *found, 1024), "payload");
  // The seven bytes of "payload" exceed the limit of 3, and the read fails instead of returning a
  // shortened text.
  EXPECT_FALSE(read_upload(dir, *found, 3)) << "larger than the limit";
}

TEST(UploadMeta, SideFileRoundTripsAndReadsItsOtherForms) {
  TempDir home;
  const fs::path dir = home / "uploads";
  ASSERT_TRUE(ensure_upload_dir(dir));
  const UploadMetadata meta{"a.png", "image/png", types::UserId::parse(kId).value()};
  ASSERT_TRUE(persist_upload_meta(dir, kId, meta));
  // Compares the raw text, so the key order and the compact form are fixed too.
  EXPECT_EQ(*core::read_file(dir / upload_metadata_name(kId)),
            R"({"filename":"a.png","content_type":"image/png","uploaded_by":")" + std::string(kId) + "\"}");
  EXPECT_EQ(load_upload_meta(dir, kId), meta);

  const std::string other = "11111111-2222-4333-8444-555555555555";
  // Keys may come in any order, an unknown one is ignored, and a missing `uploaded_by` means no
  // recorded owner.
  testing::write_file(dir / upload_metadata_name(other), R"({"content_type":"text/plain","filename":"n","x":1})");
  const auto read = load_upload_meta(dir, other);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->uploaded_by);
  testing::write_file(dir / upload_metadata_name(other), R"(["n","text/plain",null])");
  EXPECT_TRUE(load_upload_meta(dir, other));
  testing::write_file(dir / upload_metadata_name(other), "not json");
  EXPECT_FALSE(load_upload_meta(dir, other));
}

TEST(UploadCleanup, RemovesOldFilesTheirSideFilesAndRegistryEntries) {
  TempDir home;
  const fs::path dir = home / "uploads";
  ASSERT_TRUE(ensure_upload_dir(dir));
  UploadRegistry registry;
  const std::string young = "11111111-2222-4333-8444-555555555555";
  for (const std::string& id : {std::string(kId), young}) {
    ASSERT_TRUE(write_upload(dir, id + ".txt", "x"));
    ASSERT_TRUE(persist_upload_meta(dir, id, {"n.txt", "text/plain", std::nullopt}));
    // Looking the upload up puts it in the registry, which gives the clean-up an entry to drop.
    ASSERT_TRUE(registry.lookup(dir, id));
  }
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(dir / (std::string(kId) + ".txt"), old_time);
  // The side file has a time of its own, so it is set back together with the data file.
  fs::last_write_time(dir / upload_metadata_name(kId), old_time);

  // The result is 1 although two files go: the side file is not counted separately.
  EXPECT_EQ(cleanup_uploads(dir, fs::file_time_type::clock::now() - kUploadLifetime, registry), 1u);
  EXPECT_FALSE(fs::exists(dir / (std::string(kId) + ".txt")));
  EXPECT_FALSE(fs::exists(dir / upload_metadata_name(kId)));
  EXPECT_FALSE(registry.get(kId));
  EXPECT_TRUE(registry.get(young));
  EXPECT_TRUE(fs::exists(dir / (young + ".txt")));
  EXPECT_EQ(registry.size(), 1u);
}

}  // namespace
}  // namespace corvexa::api::uploads
