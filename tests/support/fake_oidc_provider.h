#pragma once

// A small OpenID Connect provider on a loopback port, for the single-sign-on
// tests: it serves a discovery document, its key set, a userinfo document
// and a token endpoint, and signs tokens with RSA keys made for the test. It can rotate
// its key (the set then publishes only the new one) and sign with a key it
// never published. All member functions may be called from any thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "types/config/users/auth_sections.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

struct FakeTokenOptions {
  std::string alg = "RS256";         // written into the header as given
  std::optional<std::string> kid{};  // default: the current key's id
  bool omit_kid = false;
  bool stranger_key = false;  // sign with a key the set never published
};

// The value of `key` in the query of `url` (an authorization redirect),
// percent-decoded; empty when absent.
std::string query_value(const std::string& url, const std::string& key);

class FakeOidcProvider {
 public:
  FakeOidcProvider();
  ~FakeOidcProvider();
  FakeOidcProvider(const FakeOidcProvider&) = delete;
  FakeOidcProvider& operator=(const FakeOidcProvider&) = delete;

  // "http://127.0.0.1:<port>", the issuer and the base of every endpoint.
  std::string issuer() const;
  std::string jwks_uri() const;     // issuer + "/jwks"
  std::string userinfo_url() const;  // issuer + "/userinfo"
  std::string current_kid() const;
  // A `[[external_auth.providers]]` entry for this provider, found through
  // its discovery document.
  types::OidcProvider provider_entry(std::string id, std::string client_id) const;

  // `claims` as a compact token signed with RS256 by the current key.
  std::string sign(const Json& claims, const FakeTokenOptions& options = {}) const;
  // A new key with a new id; the old one is no longer published.
  void rotate_key();
  // The key set document, as served.
  Json jwks() const;

  // The userinfo document answered to "Bearer `access_token`" (401 for any
  // other token).
  void set_userinfo(std::string access_token, Json document);

  // issuer + "/token"; answers 404 until an answer is set.
  std::string token_url() const;
  // The answer to every POST of the token endpoint (or of any other `path`
  // given here, such as a gateway account route), until replaced.
  void set_answer(std::string path, int status, Json body);
  void set_token_answer(int status, Json body) { set_answer("/token", status, std::move(body)); }
  // The requests that reached `path`, in order.
  std::vector<RecordedRequest> requests_to(std::string_view path) const;

  FakeOpenAiServer& server() { return server_; }

 private:
  struct Key;
  FakeOpenAiServer::Reply answer(const RecordedRequest& request) const;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Key>> keys_;  // the last one is current
  std::unique_ptr<Key> stranger_;
  std::string userinfo_token_;
  Json userinfo_;
  std::map<std::string, std::pair<int, Json>> answers_;
  // Last, so that it stops (and no request reaches answer()) before the
  // keys go.
  FakeOpenAiServer server_;
};

}  // namespace corvexa::testing
