// An agent's avatar over a booted kernel: the type sniffed from the bytes
// (SVG and look-alikes refused), the size limit, one file per agent, the
// appearance record pointing at the route, entity tags and revalidation, the
// visibility rule on reading, and a delete that clears the reference.

#include "api/routes/radur/radur_avatar_routes.h"

#include <gtest/gtest.h>

#include "api/routes/route_fixture.h"
#include "kernel/api/radur_lookup_port.h"

namespace corvexa::api::routes {
using namespace corvexa::api::routes::radur;
namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
// The length is required because the size bytes contain NULs, at which a plain C string would end.
// It covers four groups of four: RIFF, the size, WEBP and "VP8 ".
const std::string kWebp = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);

class RadurAvatarRoute : public RouteTest {
 protected:
  HttpRequest addressed(std::string method, std::string body = {}, std::string id = {}) {
    HttpRequest req;
    req.method = std::move(method);
    // The declared type is the same for every upload, so an image type in an answer can only come
    // from the bytes.
    req.headers.set("content-type", "application/octet-stream");
    req.body = std::move(body);
    req.params = {{"id", id.empty() ? radur_ : id}};
    return req;
  }
  HttpResponse upload(std::string bytes) { return upload_radur_avatar(state_, addressed("POST", std::move(bytes))); }
  // Both arguments are optional: without a tag there is no revalidation, and without a user the
  // request is anonymous.
  HttpResponse get(std::optional<std::string> if_none_match = {}, std::optional<AuthenticatedApiUser> user = {}) {
    HttpRequest req = addressed("GET");
    if (if_none_match) req.headers.set("if-none-match", *if_none_match);
    req.user = std::move(user);
    return serve_radur_avatar(state_, req);
  }
  // Reads the agent's record in the registry, not the route's answer, to show that the reference
  // was really stored or cleared.
  std::optional<std::string> avatar_url() {
    const auto id = types::RadurId::parse(radur_);
    const auto entry = ports().agents->radur_entry(*id);
    return entry ? entry->identity.avatar_url : std::nullopt;
  }
  // The error_code form gives an empty list when the avatars folder does not exist, where the
  // plain form would throw. Sorting is needed because directory order is unspecified.
  std::vector<std::string> stored_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(home_.path() / "avatars", ec)) {
      if (file.is_regular_file()) out.push_back(file.path().filename().string());
    }
    std::ranges::sort(out);
    return out;
  }
  static std::string error_of(const HttpResponse& answer) { return Json::parse(answer.body).value("error", ""); }
};

TEST_F(RadurAvatarRoute, OnlyImagesByTheirBytesAreStoredUnderTheLimit) {
  const std::string refusal =
      "An avatar must be a PNG, JPEG, GIF or WebP image. SVG is not accepted: it is a document that can carry script, "
      "and this daemon serves avatars back to a browser.";
  // A null type marks a body that must be refused. "GIF88a" differs from the accepted headers by
  // one digit, so matching on "GIF8" alone would not pass.
  const std::pair<std::string, const char*> bodies[] = {
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", nullptr},
      {"just text", nullptr},
      {"", nullptr},
      {"GIF88a....", nullptr},
      {"\xFF\xD8", nullptr},  // too short for the JPEG rule
      {"GIF87a....", "image/gif"},
      {"GIF89a....", "image/gif"},
      {std::string("\xFF\xD8\xFF\xE0jpeg", 8), "image/jpeg"},
  };
  for (const auto& [bytes, type] : bodies) {
    const HttpResponse answer = upload(bytes);
    if (type == nullptr) {
      EXPECT_EQ(answer.status, 415u) << bytes;
      EXPECT_EQ(error_of(answer), refusal);
    } else {
      EXPECT_EQ(answer.status, 200u) << bytes;
      EXPECT_EQ(Json::parse(answer.body)["content_type"], type);
    }
  }
  // Three uploads were accepted, two GIFs and then a JPEG, yet one file is left: the newest, named
  // after the agent's id with the extension of its type.
  EXPECT_EQ(stored_files(), std::vector<std::string>{radur_ + ".jpg"});

  std::string largest = kPng;
  // Pads the PNG to exactly the limit, which must still be accepted; one more byte makes 2097153
  // and is refused.
  largest.resize(2'097'152, 'x');
  EXPECT_EQ(upload(largest).status, 200u);
  const HttpResponse over = upload(largest + "x");
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(error_of(over), "An avatar may be at most 2097152 bytes; this one is 2097153.");
}

TEST_F(RadurAvatarRoute, ANewTypeReplacesTheOldFileAndTheRecordPointsAtTheRoute) {
  const std::string url = "/api/agents/" + radur_ + "/avatar";
  const HttpResponse first = upload(kPng);
  ASSERT_EQ(first.status, 200u) << first.body;
  // The reported size is that of the uploaded body: 8 signature bytes plus 8 for "png-body" make
  // 16.
  EXPECT_EQ(Json::parse(first.body), Json::parse(R"({"status":"ok","avatar_url":")" + url +
                                                 R"(","content_type":"image/png","bytes":)" +
                                                 std::to_string(kPng.size()) + "}"));
  EXPECT_EQ(avatar_url(), url);
  const HttpResponse second = upload(kWebp);
  ASSERT_EQ(second.status, 200u);
  EXPECT_EQ(Json::parse(second.body)["content_type"], "image/webp");
  // The file name changes with the type, so the old .png has to be removed, not merely
  // overwritten.
  EXPECT_EQ(stored_files(), std::vector<std::string>{radur_ + ".webp"});

  const HttpResponse served = get();
  ASSERT_EQ(served.status, 200u);
  EXPECT_EQ(served.body, kWebp);
  EXPECT_EQ(served.headers.get("content-type"), "image/webp");
  // With nosniff the browser keeps to the declared image type. The no-cache value below permits
  // storing the image but asks for revalidation before each reuse, which is what the entity tag
  // serves.
  EXPECT_EQ(served.headers.get("x-content-type-options"), "nosniff");
  EXPECT_EQ(served.headers.get("cache-control"), "no-cache");

  const auto removed = delete_radur_avatar(state_, addressed("DELETE"));
  EXPECT_EQ(Json::parse(removed.body), Json::parse(R"({"status":"ok","removed":1})"));
  EXPECT_EQ(avatar_url(), std::nullopt);
  EXPECT_EQ(get().status, 404u);
  EXPECT_EQ(error_of(get()), "This agent has no avatar.");
  // Deleting again is not an error; it reports 0 files removed, where the first call reported 1.
  const auto again = delete_radur_avatar(state_, addressed("DELETE"));
  EXPECT_EQ(Json::parse(again.body), Json::parse(R"({"status":"ok","removed":0})"));
}

TEST_F(RadurAvatarRoute, EntityTagsRevalidateAndVisibilityHidesTheAgent) {
  ASSERT_EQ(upload(kPng).status, 200u);
  const std::string etag = std::string(get().headers.get("etag").value_or(""));
  // An entity tag includes its double quotes, so 66 means 64 characters between them.
  ASSERT_EQ(etag.size(), 66u);
  ASSERT_EQ(upload(kPng).status, 200u);
  EXPECT_EQ(get().headers.get("etag"), etag) << "the same image keeps its tag";

  // The matching tag sits in the middle of a list with uneven spacing, so the header must be split
  // and trimmed, not compared whole.
  const HttpResponse revalidated = get("\"other\" ,  " + etag + " , \"third\"");
  EXPECT_EQ(revalidated.status, 304u);
  EXPECT_TRUE(revalidated.body.empty());
  EXPECT_EQ(revalidated.headers.get("etag"), etag);
  // Neither the weak form of the tag nor "*" counts as a match on this route; both get the full
  // image.
  EXPECT_EQ(get("W/" + etag).status, 200u);
  EXPECT_EQ(get("*").status, 200u);

  // bob, a User, gets 404 while alice, a Viewer, is served, so the role alone does not open the
  // avatar. The 404 also avoids confirming that the agent exists.
  const AuthenticatedApiUser stranger{"bob", types::UserId::from_name("bob"), types::UserRole::User};
  const AuthenticatedApiUser author{"alice", types::UserId::from_name("alice"), types::UserRole::Viewer};
  EXPECT_EQ(get(std::nullopt, stranger).status, 404u);
  EXPECT_EQ(get(std::nullopt, author).status, 200u);
}

TEST_F(RadurAvatarRoute, BadAndUnknownIdsAnswerBeforeTheBodyIsLookedAt) {
  // This body would earn a 415 if it were examined, so the 400 here and the 404 below show that
  // the id is settled first.
  const auto bad = upload_radur_avatar(state_, addressed("POST", "<svg/>", "not-a-uuid"));
  EXPECT_EQ(bad.status, 400u);
  const auto unknown =
      upload_radur_avatar(state_, addressed("POST", "<svg/>", "00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(unknown.status, 404u);
  // Not even the folder may be created for an upload that was turned away.
  EXPECT_FALSE(fs::exists(home_.path() / "avatars"));
}

}  // namespace
}  // namespace corvexa::api::routes
