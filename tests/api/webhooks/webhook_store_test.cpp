/*
 * Checks the webhook store: which target URLs it accepts, how secrets are set, cleared and hidden,
 * that changes reach the file, and the cap on entries. Each store test loads its store from a path
 * in a new temporary folder, so it starts empty. The last test checks the signature computed for a
 * body.
 */
#include "api/webhooks/webhook_store.h"

#include <gtest/gtest.h>

#include "api/routes/webhooks/webhook_routes.h"
#include "support/temp_dir.h"

namespace corvexa::api {
namespace {

// A request that passes all checks, so that a test can spoil one field and know what caused the
// refusal.
CreateWebhookRequest request(std::string url = "https://hooks.example.com/x") {
  CreateWebhookRequest r;
  r.name = "ci";
  r.url = std::move(url);
  r.events = {WebhookEvent::All};
  return r;
}

TEST(WebhookStoreTest, UrlRulesRefuseLocalAndPrivateTargets) {
  struct Case {
    const char* url;
    bool passes;
  };
  // The refused hosts include names under localhost, IPv6 loopback, IPv4 loopback written as an
  // IPv6 address, and private and link-local ranges.
  const Case cases[] = {
      {"https://hooks.example.com/x", true},
      {"http://93.184.216.34:8080/", true},
      {"ftp://hooks.example.com/", false},
      {"http://localhost/", false},
      {"http://api.localhost/", false},
      {"http://metadata.google.internal/", false},
      {"http://[::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://10.0.0.5/", false},
      {"http://169.254.169.254/latest", false},
      {"not a url", false},
  };
  // The validator returns the error text, or nothing for a URL it accepts, hence the negation.
  for (const Case& c : cases) EXPECT_EQ(!validate_webhook_url(c.url).has_value(), c.passes) << c.url;
  EXPECT_EQ(validate_webhook_url("ftp://a.example/"), "url scheme 'ftp' is not allowed, only http/https");
}

TEST(WebhookStoreTest, ChangesAreCheckedSavedAndSecretsRedacted) {
  testing::TempDir dir;
  auto store = WebhookStore::load(dir.path() / "webhooks.json");
  auto with_secret = request();
  with_secret.secret = "";
  EXPECT_EQ(store.create(with_secret).error(),
            "secret must not be empty; omit the field entirely to create a webhook without authentication");
  with_secret.secret = "s3cret";
  auto created = store.create(with_secret);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(redact_webhook_secret(*created).secret, "***");
  // `create` applies the URL rules itself, and the refused entry leaves no trace in the list
  // reloaded below.
  EXPECT_FALSE(store.create(request("http://10.1.2.3/")));

  UpdateWebhookRequest clear;
  // On update an empty secret removes the stored one, while on create it is an error.
  clear.secret = "";
  auto updated = store.update(created->id, clear);
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->secret);
  UpdateWebhookRequest empty_events;
  // Set but empty, which is refused; `clear` above left the field unset and went through.
  empty_events.events = std::vector<WebhookEvent>{};
  EXPECT_EQ(store.update(created->id, empty_events).error(), "events must not be empty");

  // The file keeps what the store holds; a reload finds it.
  auto reloaded = WebhookStore::load(dir.path() / "webhooks.json");
  ASSERT_EQ(reloaded.list().size(), 1u);
  EXPECT_FALSE(reloaded.list()[0].secret);
  EXPECT_EQ(reloaded.remove(created->id), WebhookDelete::Removed);
  EXPECT_EQ(reloaded.remove(created->id), WebhookDelete::NotFound);
}

TEST(WebhookStoreTest, TheHundredFirstIsRefused) {
  testing::TempDir dir;
  auto store = WebhookStore::load(dir.path() / "webhooks.json");
  // The requests are identical, so neither name nor URL has to be unique.
  for (std::size_t i = 0; i < kMaxWebhooks; ++i) ASSERT_TRUE(store.create(request()));
  EXPECT_EQ(store.create(request()).error(), "maximum number of webhooks (100) reached");
}

TEST(WebhookStoreTest, SignatureIsTheHexHmacOfTheBody) {
  // RFC 4231 test case 2.
  EXPECT_EQ(routes::webhooks::compute_hmac_signature("Jefe", "what do ya want for nothing?"),
            "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace corvexa::api
