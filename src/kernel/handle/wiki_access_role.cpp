// The wiki role of the kernel handle: the vault boot opened
// (kernel/wiki/kernel_wiki.h), its errors turned into the kernel's error
// kinds, its records into the JSON the wiki tools print.

#include <fmt/format.h>
#include <sys/stat.h>

#include <limits>
#include <utility>

#include "core/time.h"
#include "kernel/corvexa_kernel.h"
#include "kernel/handle/kernel_handle.h"
#include "kernel/wiki/kernel_wiki.h"
#include "memory/wiki/wiki_vault.h"

namespace corvexa::kernel {

using types::CorvexaError;

namespace {

// Takes the result of lock_kernel() unchecked, so each wiki operation has one error to test for
// both a kernel that is gone and a vault that is not open. The second case is reported as
// unavailable under the operation's name.
std::expected<std::shared_ptr<memory::WikiVault>, CorvexaError> vault_for(
    std::expected<std::shared_ptr<CorvexaKernel>, CorvexaError> kernel, std::string_view operation) {
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  auto vault = wiki_vault_of(**kernel);
  if (!vault) return std::unexpected(CorvexaError::unavailable(operation));
  return vault;
}

// Optional members that are unset are left out and not written as null. decode_provenance reads
// both forms alike, so an entry printed here can be given back to wiki_write.
Json provenance_json(const memory::ProvenanceEntry& entry) {
  Json out = Json::object();
  out["radur"] = entry.radur;
  if (entry.session) out["session"] = *entry.session;
  if (entry.channel) out["channel"] = *entry.channel;
  if (entry.turn) out["turn"] = *entry.turn;
  out["at"] = core::format_rfc3339(entry.at);
  return out;
}

Json frontmatter_json(const memory::Frontmatter& header) {
  Json provenance = Json::array();
  // The entries keep the order they have in the page header.
  for (const auto& entry : header.provenance) provenance.push_back(provenance_json(entry));
  return Json{{"topic", header.topic},
              {"created", core::format_rfc3339(header.created)},
              {"updated", core::format_rfc3339(header.updated)},
              {"content_sha256", header.content_sha256},
              {"provenance", std::move(provenance)}};
}

// Null means "not given" and becomes nullopt, while a value of another type is an error. An empty
// string counts as given.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& value, std::string_view key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return std::unexpected(fmt::format("`{}` must be a string", key));
  return value.get<std::string>();
}

// Accepts null or a non-negative integer: 3 passes whether it is held as signed or unsigned, while
// -1, 2.5 and "3" are refused.
std::expected<std::optional<std::uint64_t>, std::string> optional_turn(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // A JSON integer built in this process is signed whatever its value.
  const bool non_negative = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!non_negative) return std::unexpected(std::string("`turn` must be an unsigned integer"));
  return value.get<std::uint64_t>();
}

// There is no null case here: a null time fails the string test and gets the same message as a
// number would.
std::expected<core::Timestamp, std::string> required_time(const Json& value) {
  if (!value.is_string()) return std::unexpected(std::string("`at` must be an RFC 3339 time"));
  auto at = core::parse_rfc3339(value.get<std::string>());
  if (!at) return std::unexpected("`at`: " + at.error().display());
  return *at;
}

// The provenance a caller gives: an object of the entry's keys (other keys
// ignored) or the five values in their order.
std::expected<memory::ProvenanceEntry, std::string> decode_provenance(const Json& given) {
  static const Json kNull;
  // Each value starts as null, which makes a missing optional key and an explicit null the same
  // thing for the checks below.
  Json radur = kNull, session = kNull, channel = kNull, turn = kNull, at = kNull;
  if (given.is_object()) {
    // Tests presence alone. A required key that is present but null gets through here and is
    // refused by the type checks further down.
    const auto field = [&](const char* key, bool required) -> std::expected<Json, std::string> {
      const auto it = given.find(key);
      if (it == given.end()) {
        if (required) return std::unexpected(fmt::format("missing field `{}`", key));
        return kNull;
      }
      return *it;
    };
    auto r = field("radur", true);
    if (!r) return std::unexpected(r.error());
    auto a = field("at", true);
    if (!a) return std::unexpected(a.error());
    radur = std::move(*r);
    at = std::move(*a);
    // Dereferenced without a test because the lambda has no error path when `required` is false.
    session = *field("session", false);
    channel = *field("channel", false);
    turn = *field("turn", false);
  } else if (given.is_array()) {
    // Optional values cannot be left out of the array form, as position is what identifies them:
    // an entry with just a turn is written [radur, null, null, 4, at].
    if (given.size() != 5) return std::unexpected(fmt::format("expected an array of 5 values, got {}", given.size()));
    radur = given[0], session = given[1], channel = given[2], turn = given[3], at = given[4];
  } else {
    return std::unexpected(std::string("expected an object or an array of 5 values"));
  }
  // Both forms meet here, so the type rules and their messages are the same for an object and an
  // array. The first value that fails decides the message.
  if (!radur.is_string()) return std::unexpected(std::string("`radur` must be a string"));
  memory::ProvenanceEntry entry;
  entry.radur = radur.get<std::string>();
  auto s = optional_text(session, "session");
  if (!s) return std::unexpected(s.error());
  entry.session = std::move(*s);
  auto c = optional_text(channel, "channel");
  if (!c) return std::unexpected(c.error());
  entry.channel = std::move(*c);
  auto t = optional_turn(turn);
  if (!t) return std::unexpected(t.error());
  entry.turn = *t;
  auto when = required_time(at);
  if (!when) return std::unexpected(when.error());
  entry.at = *when;
  return entry;
}

// Sorts the vault's errors by what the caller can do: a bad topic or an oversized body is invalid
// input, an external edit is a conflict to be settled by re-reading or forcing, and the rest is
// Internal.
CorvexaError write_error(const memory::WikiError& error) {
  using E = memory::WikiError;
  if (const auto* e = std::get_if<E::InvalidTopic>(&error.variant())) {
    return CorvexaError::invalid_input(fmt::format("wiki_write topic `{}`: {}", e->topic, e->reason));
  }
  if (const auto* e = std::get_if<E::BodyTooLarge>(&error.variant())) {
    return CorvexaError::invalid_input(
        fmt::format("wiki_write body for `{}` is {} bytes; exceeds the {}-byte cap", e->topic, e->bytes, e->cap));
  }
  if (const auto* e = std::get_if<E::ExternalEdit>(&error.variant())) {
    return CorvexaError::conflict(
        fmt::format("wiki page `{}` was edited externally; re-read the file or pass force=true", e->topic));
  }
  return CorvexaError::internal("Wiki write failed: " + error.display());
}

}  // namespace

// Reads one page in steps, so that a topic without a page is reported as not found while an
// invalid topic or a failed read is Internal.
std::expected<Json, CorvexaError> KernelTurnHandle::wiki_get(std::string_view topic) {
  auto vault = vault_for(lock_kernel(), "wiki_get");
  if (!vault) return std::unexpected(std::move(vault.error()));
  // Has to precede page_path, because the topic becomes part of a file path.
  if (auto ok = memory::WikiVault::validate_topic(topic); !ok) {
    return std::unexpected(CorvexaError::internal("Wiki get failed: " + ok.error().display()));
  }
  const auto path = (*vault)->page_path(topic);
  struct stat st {};
  // lstat looks at the path itself and does not follow a link, so a dangling link passes this test
  // and is left to the read below.
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(CorvexaError::resource_not_found("wiki topic", std::string(topic)));
  }
  auto page = (*vault)->read_page_if_present(path, topic);
  if (!page) return std::unexpected(CorvexaError::internal("Wiki get failed: " + page.error().display()));
  // The file can vanish between the lstat and the read; the empty result then gives the same error
  // as a page that was not there at first.
  if (!*page) return std::unexpected(CorvexaError::resource_not_found("wiki topic", std::string(topic)));
  return Json{{"topic", (*page)->topic}, {"frontmatter", frontmatter_json((*page)->frontmatter)}, {"body", (*page)->body}};
}

std::expected<Json, CorvexaError> KernelTurnHandle::wiki_search(std::string_view query, std::size_t limit) {
  auto vault = vault_for(lock_kernel(), "wiki_search");
  if (!vault) return std::unexpected(std::move(vault.error()));
  auto hits = (*vault)->search(query, limit);
  if (!hits) return std::unexpected(CorvexaError::internal("Wiki search failed: " + hits.error().display()));
  // The hits keep the vault's order, and a search without hits gives an empty array and no error.
  Json out = Json::array();
  for (auto& hit : *hits) {
    out.push_back(Json{{"topic", std::move(hit.topic)}, {"snippet", std::move(hit.snippet)}, {"score", hit.score}});
  }
  return out;
}

std::expected<Json, CorvexaError> KernelTurnHandle::wiki_write(std::string_view topic, std::string_view body,
                                                               const Json& provenance, bool force) {
  auto vault = vault_for(lock_kernel(), "wiki_write");
  if (!vault) return std::unexpected(std::move(vault.error()));
  // Decoded before the vault is called, so malformed provenance is refused with nothing written.
  auto entry = decode_provenance(provenance);
  if (!entry) {
    return std::unexpected(CorvexaError::invalid_input(
        "wiki_write `provenance` must be {agent, [session], [channel], [turn], at}: " + entry.error()));
  }
  // `force` goes to the vault as given; it is the way past the external-edit conflict that
  // write_error describes.
  auto written = (*vault)->write_page(topic, body, std::move(*entry), force);
  if (!written) return std::unexpected(write_error(written.error()));
  // Built from what the vault reports as written and not from the arguments, so the hash and the
  // merge flag describe the stored page.
  return Json{{"topic", written->topic},
              {"path", written->path.string()},
              {"content_sha256", written->content_sha256},
              {"merged_with_external_edit", written->merged_with_external_edit}};
}

}  // namespace corvexa::kernel
