/*
 * Turns a wiki page's text into a typed header and a body, and back again. Reading takes two
 * steps: split cuts the text at its fences, then parse loads the header part as YAML and has
 * header_of check it field by field. The field helpers report a fault as bare text, and parse adds
 * the topic to make it a WikiError. Rendering writes the same fields between the same fences, in a
 * layout that split undoes except for a final newline added to a body that lacks one.
 */
#include "memory/wiki/wiki_page.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <set>

#include "core/digest.h"

namespace corvexa::memory {
namespace {

// The newline is part of the fence, so a first line such as "----" or "--- x" does not open a
// header.
constexpr std::string_view kFence = "---\n";

// Merges several lambdas into one visitor. std::visit needs a call for every alternative, so a new
// WikiError kind does not compile in display until it has a message there.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Why a header does not read; becomes FrontmatterParse for the caller's topic.
struct HeaderFault {
  std::string text;
};

// The keys of a YAML mapping once each; a key given twice is a fault.
std::expected<void, HeaderFault> reject_duplicate_keys(const YAML::Node& map, std::string_view what) {
  // yaml-cpp keeps both pairs of a repeated key and a lookup finds just one, so without this check
  // the other value would be silently ignored. Only this mapping's own keys are looked at, not
  // those of nested ones.
  std::set<std::string> seen;
  for (const auto& item : map) {
    if (!item.first.IsScalar()) return std::unexpected(HeaderFault{fmt::format("{}: keys must be plain text", what)});
    const auto key = item.first.Scalar();
    if (!seen.insert(key).second) {
      return std::unexpected(HeaderFault{fmt::format("{}: duplicate field `{}`", what, key)});
    }
  }
  return {};
}

// The scalar is taken as written, so `topic: 42` gives "42". A key with a null value is present
// but not a scalar, and so fails as "expected a string" rather than as missing.
std::expected<std::string, HeaderFault> text_field(const YAML::Node& map, const char* key) {
  const YAML::Node value = map[key];
  if (!value) return std::unexpected(HeaderFault{fmt::format("missing field `{}`", key)});
  if (!value.IsScalar()) return std::unexpected(HeaderFault{fmt::format("field `{}`: expected a string", key)});
  return value.Scalar();
}

std::expected<core::Timestamp, HeaderFault> time_field(const YAML::Node& map, const char* key) {
  auto text = text_field(map, key);
  if (!text) return std::unexpected(std::move(text.error()));
  auto at = core::parse_rfc3339(*text);
  if (!at) return std::unexpected(HeaderFault{fmt::format("field `{}`: {}", key, at.error().display())});
  return *at;
}

// An optional text: absent or null means none.
std::expected<std::optional<std::string>, HeaderFault> optional_text(const YAML::Node& map, const char* key) {
  const YAML::Node value = map[key];
  if (!value || value.IsNull()) return std::nullopt;
  if (!value.IsScalar()) return std::unexpected(HeaderFault{fmt::format("field `{}`: expected a string", key)});
  return value.Scalar();
}

std::expected<std::optional<std::uint64_t>, HeaderFault> optional_count(const YAML::Node& map, const char* key) {
  const YAML::Node value = map[key];
  if (!value || value.IsNull()) return std::nullopt;
  // A list or mapping becomes empty text here and so ends in the same error as a malformed number.
  const std::string text = value.IsScalar() ? value.Scalar() : std::string();
  std::uint64_t n = 0;
  // from_chars takes no sign or leading space for an unsigned value and reports overflow through
  // ec. It stops at the first non-digit: "12x" gives 12 with end before the "x", so the end check
  // below rejects it.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(HeaderFault{fmt::format("field `{}`: expected an unsigned integer", key)});
  }
  return n;
}

// Only radur and at are required. The first fault ends the entry, and through header_of the whole
// header: no entry is skipped.
std::expected<ProvenanceEntry, HeaderFault> provenance_entry(const YAML::Node& node) {
  if (!node.IsMap()) return std::unexpected(HeaderFault{"provenance: expected a mapping per entry"});
  if (auto ok = reject_duplicate_keys(node, "provenance"); !ok) return std::unexpected(std::move(ok.error()));
  ProvenanceEntry entry;
  auto radur = text_field(node, "radur");
  if (!radur) return std::unexpected(std::move(radur.error()));
  entry.radur = std::move(*radur);
  auto session = optional_text(node, "session");
  if (!session) return std::unexpected(std::move(session.error()));
  entry.session = std::move(*session);
  auto channel = optional_text(node, "channel");
  if (!channel) return std::unexpected(std::move(channel.error()));
  entry.channel = std::move(*channel);
  auto turn = optional_count(node, "turn");
  if (!turn) return std::unexpected(std::move(turn.error()));
  entry.turn = *turn;
  auto at = time_field(node, "at");
  if (!at) return std::unexpected(std::move(at.error()));
  entry.at = *at;
  return entry;
}

// Requires topic, created and updated; the hash and provenance may be absent or null. Unknown keys
// are accepted but not carried over, so a page rendered from the result loses them. The topic read
// here is not compared with the one passed to parse.
std::expected<Frontmatter, HeaderFault> header_of(const YAML::Node& root) {
  if (!root.IsMap()) return std::unexpected(HeaderFault{"expected a mapping"});
  if (auto ok = reject_duplicate_keys(root, "header"); !ok) return std::unexpected(std::move(ok.error()));
  Frontmatter header;
  auto topic = text_field(root, "topic");
  if (!topic) return std::unexpected(std::move(topic.error()));
  header.topic = std::move(*topic);
  auto created = time_field(root, "created");
  if (!created) return std::unexpected(std::move(created.error()));
  header.created = *created;
  auto updated = time_field(root, "updated");
  if (!updated) return std::unexpected(std::move(updated.error()));
  header.updated = *updated;
  if (const YAML::Node hash = root["content_sha256"]; hash && !hash.IsNull()) {
    if (!hash.IsScalar()) return std::unexpected(HeaderFault{"field `content_sha256`: expected a string"});
    header.content_sha256 = hash.Scalar();
  }
  if (const YAML::Node list = root["provenance"]; list && !list.IsNull()) {
    if (!list.IsSequence()) return std::unexpected(HeaderFault{"field `provenance`: expected a sequence"});
    for (const auto& item : list) {
      auto entry = provenance_entry(item);
      if (!entry) return std::unexpected(std::move(entry.error()));
      header.provenance.push_back(std::move(*entry));
    }
  }
  return header;
}

}  // namespace

std::string WikiError::display() const {
  return std::visit(
      Overloaded{
          [](const Disabled&) { return std::string("wiki is disabled (set `[memory_wiki] enabled = true` in config.toml)"); },
          [](const ModeNotImplemented& e) {
            return fmt::format("wiki mode `{}` is not yet implemented in v1 \u2014 only `isolated` is wired", e.mode);
          },
          [](const InvalidTopic& e) { return fmt::format("invalid topic `{}`: {}", e.topic, e.reason); },
          [](const BodyTooLarge& e) {
            return fmt::format("body for topic `{}` is {} bytes, exceeds the {}-byte cap \u2014 split across multiple pages",
                               e.topic, e.bytes, e.cap);
          },
          [](const NotFound& e) { return fmt::format("topic `{}` not found", e.topic); },
          [](const ExternalEdit& e) {
            return fmt::format(
                "page `{}` was modified externally after the last compiler run (disk mtime newer than recorded). "
                "Re-read the file and merge manually, or pass `accept_external = true` to overwrite.",
                e.topic);
          },
          [](const FrontmatterParse& e) { return fmt::format("frontmatter parse error in `{}`: {}", e.topic, e.error); },
          [](const Io& e) { return fmt::format("vault io error at `{}`: {}", e.path, e.error); },
      },
      v_);
}

Frontmatter Frontmatter::default_for(std::string_view topic) {
  // One clock reading serves both fields, so a new page has created equal to updated.
  const auto now = core::now_utc();
  return Frontmatter{std::string(topic), now, now, {}, {}};
}

std::string Frontmatter::hash_body(std::string_view body) {
  // Drops at most one newline, the one render may have added: "a" and "a\n" hash alike, while
  // "a\n\n" differs.
  if (body.ends_with('\n')) body.remove_suffix(1);
  return core::sha256_hex(body);
}

namespace frontmatter {

SplitPage split(std::string_view text) {
  if (!text.starts_with(kFence)) return {std::nullopt, text};
  const std::string_view rest = text.substr(kFence.size());
  // The first "---" alone on a line closes the header. In "---\ntopic: a\n---\n\nHi\n", rest
  // starts at "topic", close is 8 and the body begins at 13 with "\nHi\n", which the next step
  // cuts to "Hi\n".
  if (const auto close = rest.find("\n---\n"); close != std::string_view::npos) {
    std::string_view body = rest.substr(close + 5);
    // Takes off only the blank line that render puts after the fence; further ones belong to the
    // body.
    if (body.starts_with('\n')) body.remove_prefix(1);
    return {rest.substr(0, close), body};
  }
  // Handles a page that ends right at its closing fence, with no newline after it; the body is
  // then empty.
  if (const auto close = rest.find("\n---"); close != std::string_view::npos && close + 4 == rest.size()) {
    return {rest.substr(0, close), std::string_view()};
  }
  // Without a closing fence the whole text is body, opening fence included. The same goes for
  // "---\n---\n", since a closing fence is matched together with the newline before it.
  return {std::nullopt, text};
}

std::expected<Frontmatter, WikiError> parse(std::string_view yaml, std::string_view topic) {
  const auto fault = [&](std::string text) {
    return std::unexpected(WikiError(WikiError::FrontmatterParse{std::string(topic), std::move(text)}));
  };
  std::vector<YAML::Node> documents;
  try {
    // LoadAll rather than Load, which would return the first document and hide any that follow.
    documents = YAML::LoadAll(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return fault(e.what());
  }
  if (documents.empty()) return fault("empty header");
  if (documents.size() > 1) return fault("more than one YAML document");
  // Reading nodes can throw as well as loading them, so this step has its own handler and yaml-cpp
  // exceptions become ordinary errors.
  try {
    auto header = header_of(documents.front());
    if (!header) return fault(std::move(header.error().text));
    return std::move(*header);
  } catch (const YAML::Exception& e) {
    return fault(e.what());
  }
}

// Writes the header as given: the caller must already have set updated and content_sha256, as
// nothing here derives them from the body.
std::expected<std::string, WikiError> render(const Frontmatter& header, std::string_view body) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  // Quoting keeps free text a string and escapes its line breaks, so a value containing "\n---\n"
  // cannot be taken for the closing fence.
  out << YAML::Key << "topic" << YAML::Value << YAML::DoubleQuoted << header.topic;
  out << YAML::Key << "created" << YAML::Value << core::format_rfc3339(header.created);
  out << YAML::Key << "updated" << YAML::Value << core::format_rfc3339(header.updated);
  out << YAML::Key << "content_sha256" << YAML::Value << header.content_sha256;
  out << YAML::Key << "provenance" << YAML::Value;
  if (header.provenance.empty()) {
    out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
  } else {
    out << YAML::BeginSeq;
    for (const ProvenanceEntry& entry : header.provenance) {
      out << YAML::BeginMap;
      out << YAML::Key << "radur" << YAML::Value << YAML::DoubleQuoted << entry.radur;
      // Absent optionals are left out rather than written as null; the reading helpers turn a
      // missing key back into none.
      if (entry.session) out << YAML::Key << "session" << YAML::Value << YAML::DoubleQuoted << *entry.session;
      if (entry.channel) out << YAML::Key << "channel" << YAML::Value << YAML::DoubleQuoted << *entry.channel;
      if (entry.turn) out << YAML::Key << "turn" << YAML::Value << *entry.turn;
      out << YAML::Key << "at" << YAML::Value << core::format_rfc3339(entry.at);
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  // The emitter records a fault in its state instead of throwing, so one check after the last
  // write covers all of them.
  if (!out.good()) {
    return std::unexpected(WikiError(WikiError::FrontmatterParse{header.topic, out.GetLastError()}));
  }
  std::string text(kFence);
  text += out.c_str();
  // The closing fence must start its own line, or split would not find it.
  if (!text.ends_with('\n')) text += '\n';
  text += "---\n\n";
  text += body;
  // The text ends in a newline even for an empty body: "Hi" is stored as "Hi\n", and hash_body
  // gives both the same hash.
  if (body.empty() || !body.ends_with('\n')) text += '\n';
  return text;
}

}  // namespace frontmatter

}  // namespace corvexa::memory
