// Passkeys through the built daemon, with a software authenticator made here
// (OpenSSL keys, CBOR and authenticator data written by hand): the signed-in
// dashboard user registers a passkey and signs in with it, getting a session
// that works; every answer that should be refused is, and a refusal leaves
// the stored passkey and its counter as they were.

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "api/oauth/jwt_validation.h"
#include "core/digest.h"
#include "core/json.h"
#include "support/daemon_process.h"
#include "support/daemon_suite.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

namespace corvexa::testing {
namespace {

using api::base64url_decode;
using api::base64url_encode;

constexpr std::string_view kOrigin = "http://localhost:4545";
constexpr std::string_view kRpId = "localhost";
constexpr std::uint8_t kUpUv = 0x05;  // user present and verified
constexpr std::uint8_t kAttested = 0x40;
// Each ceremony counts twice against the sign-in limit; the tables here run many.
constexpr std::string_view kManySignIns = "[rate_limit]\nauth_rate_limit_per_ip = 1000\n";

// ---------------------------------------------------------------- CBOR

std::string cbor_head(unsigned major, std::uint64_t n) {
  std::string out;
  const auto m = static_cast<char>(major << 5);
  if (n < 24) return std::string(1, static_cast<char>(m | static_cast<char>(n)));
  int width = n < 0x100 ? 1 : n < 0x10000 ? 2 : 4;
  out += static_cast<char>(m | static_cast<char>(width == 1 ? 24 : width == 2 ? 25 : 26));
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  return out;
}
std::string cbor_int(std::int64_t n) { return n >= 0 ? cbor_head(0, n) : cbor_head(1, -1 - n); }
std::string cbor_bytes(std::string_view b) { return cbor_head(2, b.size()) + std::string(b); }
std::string cbor_text(std::string_view t) { return cbor_head(3, t.size()) + std::string(t); }

// ---------------------------------------------------------------- authenticator

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// One authenticator holding one credential.
class SoftAuthenticator {
 public:
  explicit SoftAuthenticator(bool ed25519, std::string id) : ed25519_(ed25519), id_(std::move(id)) {
    key_.reset(ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                       : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  }

  const std::string& id() const { return id_; }

  std::string cose_key() const {
    if (ed25519_) {
      unsigned char raw[32];
      std::size_t size = sizeof raw;
      EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
      return cbor_head(5, 4) + cbor_int(1) + cbor_int(1) + cbor_int(3) + cbor_int(-8) + cbor_int(-1) + cbor_int(6) +
             cbor_int(-2) + cbor_bytes(std::string(reinterpret_cast<char*>(raw), size));
    }
    unsigned char point[65];
    std::size_t size = 0;
    EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size);
    const std::string p(reinterpret_cast<char*>(point), size);
    return cbor_head(5, 5) + cbor_int(1) + cbor_int(2) + cbor_int(3) + cbor_int(-7) + cbor_int(-1) + cbor_int(1) +
           cbor_int(-2) + cbor_bytes(p.substr(1, 32)) + cbor_int(-3) + cbor_bytes(p.substr(33, 32));
  }

  static std::string auth_data(std::string_view rp_id, std::uint8_t flags, std::uint32_t counter) {
    std::string out = core::sha256_raw(rp_id);
    out += static_cast<char>(flags);
    for (int i = 3; i >= 0; --i) out += static_cast<char>((counter >> (8 * i)) & 0xff);
    return out;
  }

  std::string attested_data(std::string_view rp_id, std::uint8_t flags) const {
    std::string out = auth_data(rp_id, flags | kAttested, 0) + std::string(16, '\0');
    out += static_cast<char>(id_.size() >> 8);
    out += static_cast<char>(id_.size() & 0xff);
    return out + id_ + cose_key();
  }

  std::string sign(std::string_view data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    std::string sig;
    if (EVP_DigestSignInit(ctx, nullptr, ed25519_ ? nullptr : EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
      sig.resize(size);
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
      sig.resize(size);
    }
    EVP_MD_CTX_free(ctx);
    return sig;
  }

 private:
  bool ed25519_;
  std::string id_;
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

std::string client_data(std::string_view type, std::string_view challenge, std::string_view origin = kOrigin) {
  return Json{{"type", type}, {"challenge", challenge}, {"origin", origin}, {"crossOrigin", false}}.dump();
}

std::string attestation_object(std::string_view auth_data, std::string_view fmt = "none") {
  return cbor_head(5, 3) + cbor_text("fmt") + cbor_text(fmt) + cbor_text("attStmt") + cbor_head(5, 0) +
         cbor_text("authData") + cbor_bytes(auth_data);
}

Json registration_credential(const SoftAuthenticator& device, std::string_view client, std::string_view object) {
  return Json{{"id", base64url_encode(device.id())},
              {"rawId", base64url_encode(device.id())},
              {"type", "public-key"},
              {"response",
               {{"clientDataJSON", base64url_encode(client)},
                {"attestationObject", base64url_encode(object)},
                {"transports", {"internal", "made-up"}}}},
              {"clientExtensionResults", Json::object()}};
}

// A ready assertion; each field may be bent by a refusal case.
struct Assertion {
  std::string rp_id{kRpId};
  std::string type = "webauthn.get";
  std::string origin{kOrigin};
  std::string challenge{};  // empty: the ceremony's own
  std::uint8_t flags = kUpUv;
  std::uint32_t counter = 1;
  bool break_signature = false;
};

Json assertion_credential(const SoftAuthenticator& device, const std::string& challenge, const Assertion& a) {
  const std::string client = client_data(a.type, a.challenge.empty() ? challenge : a.challenge, a.origin);
  const std::string data = SoftAuthenticator::auth_data(a.rp_id, a.flags, a.counter);
  std::string sig = device.sign(data + core::sha256_raw(client));
  if (a.break_signature) sig[sig.size() / 2] ^= 0x01;
  return Json{{"id", base64url_encode(device.id())},
              {"rawId", base64url_encode(device.id())},
              {"type", "public-key"},
              {"response",
               {{"clientDataJSON", base64url_encode(client)},
                {"authenticatorData", base64url_encode(data)},
                {"signature", base64url_encode(sig)}}}};
}

// ---------------------------------------------------------------- fixture

class DaemonPasskeys : public ::testing::Test {
 protected:
  void launch(const std::string& config) {
    daemon_.reset();
    write_file(home_.path() / "config.toml", config);
    daemon_ = std::make_unique<DaemonProcess>(CORVEXA_DAEMON_PATH, home_.path());
    const auto port = daemon_->wait_until_serving();
    ASSERT_TRUE(port) << daemon_->error_output();
    port_ = *port;
  }
  void start(bool enabled) {
    launch(std::string("dashboard_user = \"dash\"\ndashboard_pass = \"right-horse\"\npasskey_enabled = ") +
           (enabled ? "true" : "false") + "\npasskey_rp_id = \"" + std::string(kRpId) + "\"\npasskey_rp_origin = \"" +
           std::string(kOrigin) + "\"\n" + std::string(kManySignIns) + api_user_entry("olga", "owner", "olga-key"));
    const WireResponse login = send("POST", "/api/auth/dashboard-login", "",
                                    Json{{"username", "dash"}, {"password", "right-horse"}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    session_ = json_of(login).value("token", "");
    ASSERT_FALSE(session_.empty());
  }
  WireResponse send(std::string_view method, std::string_view path, std::string_view token,
                    std::string_view body = {}) {
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) request += "Authorization: Bearer " + std::string(token) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
    const auto answers = http_exchange(port_, request);
    return answers.empty() ? WireResponse{} : answers.front();
  }
  static Json json_of(const WireResponse& answer) { return Json::parse(answer.body, nullptr, false); }

  // Opens a ceremony: its id and challenge.
  std::pair<std::string, std::string> options(std::string_view kind, std::string_view token) {
    const WireResponse answer = send("POST", "/api/auth/passkey/" + std::string(kind) + "-options", token, "{}");
    EXPECT_EQ(answer.status, 200u) << answer.body;
    const Json body = json_of(answer);
    return {body.value("ceremony_id", ""), body["options"]["publicKey"].value("challenge", "")};
  }
  WireResponse register_with(const SoftAuthenticator& device, std::string_view label = "  my key ") {
    const auto [ceremony, challenge] = options("registration", session_);
    const Json credential = registration_credential(device, client_data("webauthn.create", challenge),
                                                    attestation_object(device.attested_data(kRpId, kUpUv)));
    return send("POST", "/api/auth/passkey/registration-verify", session_,
                Json{{"ceremony_id", ceremony}, {"credential", credential}, {"label", label}}.dump());
  }
  WireResponse sign_in(const SoftAuthenticator& device, const Assertion& bent = {}) {
    const auto [ceremony, challenge] = options("authentication", "");
    last_ceremony_ = ceremony;
    return send("POST", "/api/auth/passkey/authentication-verify", "",
                Json{{"ceremony_id", ceremony}, {"credential", assertion_credential(device, challenge, bent)}}.dump());
  }
  Json listed() { return json_of(send("GET", "/api/auth/passkey/credentials", session_))["credentials"]; }
  // What the sign-in forms are told: may a passkey sign in now?
  Json passkey_offered() { return json_of(send("GET", "/api/auth/dashboard-check", ""))["passkey_login"]; }

  TempDir home_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::uint16_t port_ = 0;
  std::string session_;
  std::string last_ceremony_;
};

TEST_F(DaemonPasskeys, ARegisteredPasskeySignsInToAWorkingSessionWithEitherKeyType) {
  start(true);
  const SoftAuthenticator devices[] = {SoftAuthenticator(false, "p256-credential-one"),
                                       SoftAuthenticator(true, "ed25519-credential")};
  for (const auto& device : devices) {
    SCOPED_TRACE(device.id());
    const WireResponse registered = register_with(device);
    ASSERT_EQ(registered.status, 200u) << registered.body;
    EXPECT_EQ(json_of(registered)["credential_id"], base64url_encode(device.id()));

    const WireResponse signed_in = sign_in(device);
    ASSERT_EQ(signed_in.status, 200u) << signed_in.body;
    const Json session = json_of(signed_in);
    EXPECT_EQ(session["ok"], true);
    EXPECT_EQ(session["expires_at"].get<std::int64_t>(), session["created_at"].get<std::int64_t>() + 2592000);
    ASSERT_TRUE(signed_in.header("set-cookie"));
    EXPECT_NE(signed_in.header("set-cookie")->find("corvexa_session=" + session["token"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(send("GET", "/api/agents", session["token"].get<std::string>()).status, 200u);
  }

  const Json list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["credential_id"], base64url_encode(devices[0].id())) << "oldest first";
  EXPECT_EQ(list[0]["label"], "my key");
  EXPECT_TRUE(list[0]["last_used_at"].is_number());
  EXPECT_EQ(list[0].find("cred"), list[0].end());

  const WireResponse offered = send("POST", "/api/auth/passkey/authentication-options", "");
  const Json request = json_of(offered)["options"]["publicKey"];
  EXPECT_EQ(request["userVerification"], "required");
  EXPECT_EQ(request["timeout"], 300000);
  EXPECT_EQ(request["rpId"], kRpId);
  ASSERT_EQ(request["allowCredentials"].size(), 2u);
  EXPECT_EQ(request["allowCredentials"][0]["transports"], Json::array({"internal"}));
}

TEST_F(DaemonPasskeys, RefusedAssertionsCreateNoSessionAndLeaveTheCounter) {
  start(true);
  const SoftAuthenticator device(false, "the-one-credential");
  ASSERT_EQ(register_with(device).status, 200u);
  ASSERT_EQ(sign_in(device, Assertion{.counter = 5}).status, 200u);

  const SoftAuthenticator stranger(false, "never-registered");
  struct Case {
    const char* what;
    const SoftAuthenticator* device;
    Assertion bent;
    std::string message;  // a part of the refusal's message
  };
  const Case cases[] = {
      {"wrong origin", &device, {.origin = "http://evil.example:4545", .counter = 6}, "origin"},
      {"wrong challenge", &device, {.challenge = base64url_encode(std::string(32, 'x')), .counter = 6}, "challenge"},
      {"registration data signed in", &device, {.type = "webauthn.create", .counter = 6}, "type"},
      {"other relying party", &device, {.rp_id = "example.com", .counter = 6}, "relying party id"},
      {"no user verification", &device, {.flags = 0x01, .counter = 6}, "verification"},
      {"no user presence", &device, {.flags = 0x04, .counter = 6}, "presence"},
      {"bad signature", &device, {.counter = 6, .break_signature = true}, "signature"},
      {"counter went back", &device, {.counter = 4}, "compromised"},
      {"counter did not move", &device, {.counter = 5}, "compromised"},
      {"not an offered credential", &stranger, {}, "The credential requested could not be found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WireResponse refused = sign_in(*c.device, c.bent);
    EXPECT_EQ(refused.status, 400u);
    const Json body = json_of(refused);
    EXPECT_EQ(body.begin().key(), "ok");
    EXPECT_EQ(body["error"], "webauthn_failed");
    EXPECT_NE(body.value("message", "").find(c.message), std::string::npos) << refused.body;
    EXPECT_FALSE(refused.header("set-cookie"));
    // The ceremony went with the failed attempt: a good answer to it is too late.
    const Json late = assertion_credential(device, "", {.counter = 9});
    const WireResponse replayed = send("POST", "/api/auth/passkey/authentication-verify", "",
                                       Json{{"ceremony_id", last_ceremony_}, {"credential", late}}.dump());
    EXPECT_EQ(replayed.status, 400u);
    EXPECT_EQ(json_of(replayed)["error"], "ceremony_expired");
  }
  // The stored counter is still 5: the next accepted counter is 6.
  EXPECT_EQ(sign_in(device, {.counter = 6}).status, 200u);
  EXPECT_EQ(json_of(sign_in(device, {.counter = 6}))["error"], "webauthn_failed");
}

TEST_F(DaemonPasskeys, RefusedRegistrationsStoreNothing) {
  start(true);
  const SoftAuthenticator device(false, "registering");
  const std::string good_data = device.attested_data(kRpId, kUpUv);
  std::string deep;  // arrays nested far past any real attestation
  for (int i = 0; i < 40; ++i) deep += cbor_head(4, 1);
  deep += cbor_int(0);
  struct Case {
    const char* what;
    std::function<Json(const std::string& challenge)> credential;
    std::string message;
  };
  const auto with = [&](std::string client, std::string object) {
    return registration_credential(device, client, object);
  };
  const Case cases[] = {
      {"wrong origin",
       [&](const std::string& ch) {
         return with(client_data("webauthn.create", ch, "https://localhost"), attestation_object(good_data));
       },
       "origin"},
      {"wrong challenge",
       [&](const std::string&) {
         return with(client_data("webauthn.create", base64url_encode("other")), attestation_object(good_data));
       },
       "challenge"},
      {"attestation format not asked for",
       [&](const std::string& ch) {
         return with(client_data("webauthn.create", ch), attestation_object(good_data, "packed"));
       },
       "attestation format"},
      {"too deep CBOR",
       [&](const std::string& ch) {
         return with(client_data("webauthn.create", ch), cbor_head(5, 1) + cbor_text("fmt") + deep);
       },
       "nested deeper"},
      {"oversized CBOR",
       [&](const std::string& ch) {
         return with(client_data("webauthn.create", ch), attestation_object(good_data + std::string(20000, 'a')));
       },
       "too long"},
      {"count past the input",
       [&](const std::string& ch) { return with(client_data("webauthn.create", ch), cbor_head(5, 1000000)); },
       "more elements"},
      {"truncated key",
       [&](const std::string& ch) {
         return with(client_data("webauthn.create", ch),
                     attestation_object(good_data.substr(0, good_data.size() - 3)));
       },
       "Credential public key"},
      {"no user verification",
       [&](const std::string& ch) {
         return with(client_data("webauthn.create", ch), attestation_object(device.attested_data(kRpId, 0x01)));
       },
       "verification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [ceremony, challenge] = options("registration", session_);
    const WireResponse refused =
        send("POST", "/api/auth/passkey/registration-verify", session_,
             Json{{"ceremony_id", ceremony}, {"credential", c.credential(challenge)}}.dump());
    EXPECT_EQ(refused.status, 400u) << refused.body;
    EXPECT_EQ(json_of(refused)["error"], "webauthn_failed");
    EXPECT_NE(json_of(refused).value("message", "").find(c.message), std::string::npos) << refused.body;
  }
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(json_of(send("POST", "/api/auth/passkey/authentication-options", ""))["error"], "no_passkeys");

  // A ceremony is good for one answer: the second registration with it is refused.
  const auto [ceremony, challenge] = options("registration", session_);
  const Json good = registration_credential(device, client_data("webauthn.create", challenge),
                                            attestation_object(good_data));
  const std::string body = Json{{"ceremony_id", ceremony}, {"credential", good}, {"label", "   "}}.dump();
  ASSERT_EQ(send("POST", "/api/auth/passkey/registration-verify", session_, body).status, 200u);
  EXPECT_EQ(json_of(send("POST", "/api/auth/passkey/registration-verify", session_, body))["error"],
            "ceremony_expired");
  // Registered once, the authenticator is excluded from the next ceremony.
  EXPECT_EQ(register_with(device).status, 400u);
  ASSERT_EQ(listed().size(), 1u);
  EXPECT_TRUE(listed()[0]["label"].is_null()) << "a blank label is no label";
}

TEST_F(DaemonPasskeys, OnlyTheDashboardUserAddsAndOnlyTheOwnerRevokes) {
  start(true);
  EXPECT_EQ(passkey_offered(), false) << "nothing registered yet";
  const SoftAuthenticator device(true, "revocable");
  ASSERT_EQ(register_with(device).status, 200u);
  EXPECT_EQ(passkey_offered(), true);
  const std::string id = base64url_encode(device.id());

  const WireResponse other = send("POST", "/api/auth/passkey/registration-options", "olga-key", "{}");
  EXPECT_EQ(other.status, 409u);
  EXPECT_EQ(json_of(other)["error"], "principal_mismatch");
  EXPECT_NE(other.body.find("('olga')"), std::string::npos);
  EXPECT_EQ(json_of(send("DELETE", "/api/auth/passkey/credentials/" + id, "olga-key"))["error"], "not_found");
  EXPECT_EQ(send("GET", "/api/auth/passkey/credentials", "").status, 401u);

  EXPECT_EQ(send("DELETE", "/api/auth/passkey/credentials/" + id, session_).status, 200u);
  EXPECT_EQ(send("DELETE", "/api/auth/passkey/credentials/" + id, session_).status, 404u);
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(json_of(send("POST", "/api/auth/passkey/authentication-options", ""))["error"], "no_passkeys");
  EXPECT_EQ(passkey_offered(), false) << "the last passkey was revoked";
}

TEST_F(DaemonPasskeys, WithPasskeysOffTheCeremoniesAnswerDisabled) {
  start(false);
  EXPECT_EQ(passkey_offered(), false);
  for (const char* path : {"/api/auth/passkey/registration-options", "/api/auth/passkey/authentication-options",
                           "/api/v1/auth/passkey/authentication-options"}) {
    SCOPED_TRACE(path);
    const WireResponse answer = send("POST", path, session_);
    EXPECT_EQ(answer.status, 503u) << answer.body;
    EXPECT_EQ(json_of(answer)["error"], "passkey_disabled");
  }
  EXPECT_EQ(send("POST", "/api/auth/passkey/authentication-verify", "", R"({"ceremony_id":"x"})").status, 422u)
      << "the body is read before the engine is asked for";
  const WireResponse list = send("GET", "/api/auth/passkey/credentials", session_);
  EXPECT_EQ(list.status, 200u);
  EXPECT_EQ(list.body, R"({"credentials":[]})");
}

TEST_F(DaemonPasskeys, ARelyingPartyNoBrowserCouldUseLeavesPasskeyLoginOff) {
  struct Case {
    const char* rp_id;
    const char* origin;
    bool dashboard_user;
    bool on;
  };
  const Case cases[] = {
      {"", "http://localhost:4545", true, true},       // the id is the origin's host
      {"localhost", "", true, true},                   // the origin is http:// and the id
      {"example.com", "https://app.example.com", true, true},  // a parent domain
      {"", "", true, false},
      {"", "http://127.0.0.1:4545", true, false},      // an IP address has no relying party id
      {"ample.com", "https://example.com", true, false},  // a suffix, but not at a dot
      {"", "not a url", true, false},
      {"localhost", "http://localhost:4545", false, false},  // no principal to own the passkeys
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rp_id) + " " + c.origin);
    launch(std::string(c.dashboard_user ? "dashboard_user = \"dash\"\ndashboard_pass = \"right-horse\"\n" : "") +
           "passkey_enabled = true\npasskey_rp_id = \"" + c.rp_id + "\"\npasskey_rp_origin = \"" + c.origin + "\"\n");
    const WireResponse answer = send("POST", "/api/auth/passkey/authentication-options", "");
    EXPECT_EQ(json_of(answer)["error"], c.on ? "no_passkeys" : "passkey_disabled") << answer.body;
  }
}

}  // namespace
}  // namespace corvexa::testing
