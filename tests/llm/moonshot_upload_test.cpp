// Attachments uploaded to a compatible provider's file store: the multipart
// request, the cache of file ids, the error texts, and the whole path through
// a driver whose base URL names Moonshot.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base64.h"
#include "core/http/http_client.h"
#include "llm/openai/media_preprocess.h"
#include "llm/openai/openai_driver.h"
#include "support/fake_openai_server.h"
#include "support/temp_dir.h"

namespace corvexa::llm::openai {
namespace {

using testing::FakeOpenAiServer;
using types::ContentBlock;

// Everything one upload test needs. The temporary directory is the only root of its requests, and
// the cache lives as long as the fixture, so several calls within a test share it.
struct Fixture {
  FakeOpenAiServer server;
  core::http::HttpClient client;
  testing::TempDir dir;
  FileUploadCache cache;

  // By default the server answers uploads itself; tests that script their own replies switch this
  // off again.
  Fixture() { server.serve_file_uploads(); }
  UploadTarget target() { return UploadTarget{client, base_url, "sk-moon"}; }
  // Initialised from the server, so it must stay declared after it: members are initialised in the
  // order of their declaration.
  std::string base_url = server.base_url();

  CompletionRequest request(std::vector<ContentBlock> blocks) {
    CompletionRequest r;
    r.image_roots = {dir.path()};
    r.messages = std::vector<types::Message>{types::Message::user_with_blocks(std::move(blocks))};
    return r;
  }
};

TEST(MoonshotUpload, FileBlockUploadedOnceThenReusedFromTheCache) {
  Fixture f;
  const auto pdf = f.dir / "report.pdf";
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.7";
  // Both rounds build a new request over the same cache. The second must get the same id without
  // another upload.
  for (int call = 0; call < 2; ++call) {
    // The photo is never created on disk. Its block still survives, which shows that image types
    // are passed over without being opened.
    auto request = f.request({ContentBlock::ImageFile{"application/pdf", pdf.string()},
                              ContentBlock::ImageFile{"image/png", (f.dir / "photo.png").string()}});
    ASSERT_TRUE(preprocess_moonshot_files(f.target(), f.cache, request));
    const auto& blocks = *request.messages[0].content.blocks();
    EXPECT_EQ(blocks[0], (ContentBlock{ContentBlock::Text{"<<moonshot_file:file-1>>", std::nullopt}}));
    EXPECT_NE(blocks[1].get_if<ContentBlock::ImageFile>(), nullptr);  // images are left for inlining
  }
  const auto files = f.server.uploaded_files();
  // One upload after two calls: the second was answered from the cache.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file_name, "report.pdf");
  EXPECT_EQ(files[0].purpose, "file-extract");
  EXPECT_EQ(files[0].content_type, "application/pdf");
  EXPECT_EQ(files[0].bytes, "%PDF-1.7");
  EXPECT_EQ(f.server.requests()[0].header("authorization"), "Bearer sk-moon");
}

// An inline attachment has no file name, so one is made from its media type: "audio/ogg" gives
// "file.ogg", and a type without a known extension, here "text/markdown", gives "file.bin". The
// data is decoded first, so the store receives the raw bytes. The image is neither uploaded nor
// changed.
TEST(MoonshotUpload, InlineAttachmentsAreNamedByTheirMediaType) {
  Fixture f;
  auto request = f.request({ContentBlock::Image{"audio/ogg", core::base64_encode("ogg")},
                            ContentBlock::Image{"text/markdown", core::base64_encode("# md")},
                            ContentBlock::Image{"image/png", core::base64_encode("png")}});
  auto done = preprocess_moonshot_files(f.target(), f.cache, request);
  ASSERT_TRUE(done) << done.error().display();
  const auto files = f.server.uploaded_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].file_name, "file.ogg");
  EXPECT_EQ(files[1].file_name, "file.bin");
  EXPECT_EQ(files[1].bytes, "# md");
  EXPECT_NE(request.messages[0].content.blocks()->at(2).get_if<ContentBlock::Image>(), nullptr);
}

TEST(MoonshotUpload, FailuresEndTheCallWithTheirTexts) {
  Fixture f;
  // With the built-in upload answers off, the three replies queued below go to the first three
  // calls in this order, so the checks must keep the same order.
  f.server.serve_file_uploads(false);
  f.server.enqueue_status(413, "too large");
  f.server.enqueue_json(Json{{"object", "file"}});
  f.server.enqueue_status(200, "not json");
  // The same bytes are sent three times. That reaches the server each time only because a failed
  // upload is not cached.
  const auto pdf = ContentBlock::Image{"application/pdf", core::base64_encode("pdf")};
  auto message = [&](std::vector<ContentBlock> blocks) {
    auto request = f.request(std::move(blocks));
    auto done = preprocess_moonshot_files(f.target(), f.cache, request);
    return done ? std::string("ok") : done.error().display();
  };
  EXPECT_EQ(message({pdf}), "HTTP error: Moonshot file upload returned 413: too large");
  EXPECT_EQ(message({pdf}), R"(HTTP error: Moonshot file upload: missing 'id' in {"object":"file"})");
  // A find at position 0 is a prefix test: the rest of the text comes from the JSON parser and is
  // not pinned. The checks below do the same.
  EXPECT_EQ(message({pdf}).rfind("HTTP error: Moonshot file upload parse error: ", 0), 0u);
  // The data lacks its closing "=", which the strict decoder refuses.
  EXPECT_EQ(message({ContentBlock::Image{"application/pdf", "aGVsbG8"}}).rfind("HTTP error: base64 decode: ", 0), 0u);
  EXPECT_EQ(message({ContentBlock::Image{"bad type", "aGVsbG8="}}).rfind("HTTP error: Invalid MIME type: ", 0), 0u);
  // "image" is not an image's type: it goes to the upload, which refuses it.
  EXPECT_EQ(message({ContentBlock::Image{"image", "aGVsbG8="}}).rfind("HTTP error: Invalid MIME type: ", 0), 0u);
  EXPECT_EQ(f.cache.size(), 0u);  // only successes are cached
  // A file outside the request's roots is never read, so never sent.
  testing::TempDir elsewhere;
  std::ofstream(elsewhere / "secrets.env") << "OPENAI_API_KEY=sk-secret";
  const std::string path = (elsewhere / "secrets.env").string();
  EXPECT_EQ(message({ContentBlock::ImageFile{"text/plain", path}}).rfind("HTTP error: Read " + path + ": ", 0), 0u);
  EXPECT_TRUE(f.server.uploaded_files().empty());
}

TEST(MoonshotUpload, HostileRepliesFailWithBoundedTexts) {
  Fixture f;
  f.server.serve_file_uploads(false);
  // An array nested 60,000 levels deep, well-formed but too deep for a recursive reader.
  const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
  const std::string long_body(kMaxUploadErrorQuoteBytes * 4, 'x');
  f.server.enqueue_status(200, deep);
  f.server.enqueue_status(500, long_body);
  // Valid JSON without an id, made longer than the quote limit: "[1" followed by one ",1" for each
  // byte of the limit is more than twice as long.
  std::string many = "[1";
  for (std::size_t i = 0; i < kMaxUploadErrorQuoteBytes; ++i) many += ",1";
  f.server.enqueue_status(200, many + "]");
  // Goes straight to the upload without a cache, so each call takes the next queued reply.
  auto upload = [&] {
    auto id = upload_file_to_moonshot(f.target(), "pdf", "a.pdf", "application/pdf");
    return id ? std::string("ok") : id.error().display();
  };
  // Nesting beyond the reader's bound is a parse error, not a crash.
  EXPECT_EQ(upload().rfind("HTTP error: Moonshot file upload parse error: recursion limit exceeded", 0), 0u);
  // The ellipsis marks a cut quote and is added on top of the limit, so the size bound at the end
  // counts its bytes separately.
  const std::string ellipsis = "\u2026";
  EXPECT_EQ(upload(), "HTTP error: Moonshot file upload returned 500: " +
                          long_body.substr(0, kMaxUploadErrorQuoteBytes) + ellipsis);
  const std::string missing = upload();
  EXPECT_EQ(missing.rfind("HTTP error: Moonshot file upload: missing 'id' in [1,1,", 0), 0u);
  EXPECT_TRUE(missing.ends_with(ellipsis));
  EXPECT_LE(missing.size(), std::string_view("HTTP error: Moonshot file upload: missing 'id' in ").size() +
                                kMaxUploadErrorQuoteBytes + ellipsis.size());
}

// Six threads upload the same bytes through one cache. If each merely looked the id up and then
// uploaded, several could miss at once; the single upload shows that the others wait for the first
// and take its id.
TEST(MoonshotUpload, ConcurrentCallsWithTheSameBytesMakeOneUpload) {
  Fixture f;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the vector needs no lock.
  std::vector<std::string> ids(6);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] {
      auto id = upload_file_to_moonshot_cached(f.target(), f.cache, "same bytes", "a.pdf", "application/pdf");
      ids[i] = id.value_or("failed");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.server.uploaded_files().size(), 1u);
  for (const auto& id : ids) EXPECT_EQ(id, "file-1");
}

TEST(MoonshotUpload, FullCacheIsEmptiedBeforeTheNextId) {
  FileUploadCache cache;
  for (std::size_t i = 0; i < kMaxUploadCacheEntries; ++i) {
    FileDigest d{};
    // The counter is spread over the first two bytes to make each digest distinct: 258 gives {2,
    // 1}. With one byte the digests would repeat after 256 entries and the cache would never fill.
    d[0] = static_cast<std::uint8_t>(i);
    d[1] = static_cast<std::uint8_t>(i >> 8);
    cache.insert(d, "id");
  }
  EXPECT_EQ(cache.size(), kMaxUploadCacheEntries);
  // This digest equals counter 65535, so it is new only while the limit stays at or below that
  // number. Inserting it into the full cache discards the whole content, not just one entry, which
  // leaves a size of 1.
  cache.insert(FileDigest{0xff, 0xff}, "new");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(FileDigest{0xff, 0xff}), "new");
  EXPECT_EQ(ext_from_media_type("image/jpeg"), "jpg");
  // Media types are matched by exact case, so a capital letter already leads to the fallback
  // "bin".
  EXPECT_EQ(ext_from_media_type("Image/jpeg"), "bin");
  // The slash is part of the test for an image, which is why the bare "image" above ends up in the
  // upload.
  EXPECT_FALSE(is_image_media_type("image"));
  EXPECT_TRUE(is_image_media_type("image/"));
}

TEST(MoonshotUpload, DriverSendsTheFileAsAFilePart) {
  FakeOpenAiServer server;
  server.serve_file_uploads();
  server.enqueue_chat("read it");
  // The host has to be the local server, so the provider's name sits in the path; that is enough
  // for the driver to choose the upload route.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/moonshot/v1";
  auto driver = OpenAIDriver::with_proxy_and_timeout("sk", base, std::nullopt, std::nullopt);
  CompletionRequest request;
  request.model = "kimi-k2";
  request.sampling.max_tokens = 100;
  request.messages = std::vector<types::Message>{types::Message::user_with_blocks(
      {ContentBlock::Image{"application/pdf", core::base64_encode("pdf")}, ContentBlock::Text{"sum up", std::nullopt}})};
  auto reply = driver->complete(request);
  ASSERT_TRUE(reply) << reply.error().display();
  const auto requests = server.requests();
  // The upload comes first, as the chat request needs the id it returns.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/moonshot/v1/files");
  // The placeholder text that preprocessing puts in the message has become a file reference by the
  // time the body is written.
  EXPECT_NE(requests[1].body.find("fileid://file-1"), std::string::npos) << requests[1].body;
  // The caller's request is not rewritten.
  EXPECT_NE(request.messages[0].content.blocks()->at(0).get_if<ContentBlock::Image>(), nullptr);
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(core::base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(core::base64_decode(""), "");
  // In turn: padding missing; leftover bits not zero, since "9" is 61 and its low two bits are 01,
  // where "8" is 60 and ends in 00; a space inside; a single character, whose 6 bits cannot make a
  // byte; and "-", which belongs to the URL alphabet.
  for (const char* bad : {"aGVsbG8", "aGVsbG9=", "aGV sbG8=", "a===", "aGVs-G8="}) {
    EXPECT_FALSE(core::base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvexa::llm::openai
