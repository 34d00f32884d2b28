/*
 * Keeps wiki pages as markdown files and notices edits made outside the vault by comparing a
 * page's modification time and body hash with a saved record. Page writes go through write_page:
 * under the lock it loads the record and the current page, decides whether to refuse, keep or
 * replace the body, writes the file, then updates the record and rebuilds the index and backlinks
 * from disk. File contents come in through read_capped and go out through atomic_write, so size
 * limits and replacement by rename live in one place. Nothing is cached between calls: search and
 * the rebuild read the page files afresh.
 */
#include "memory/wiki/wiki_vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>

#include "core/json.h"
#include "core/log.h"
#include "core/serde/json_value.h"
#include "core/text.h"
#include "core/utf8.h"
#include "types/identity/home.h"

namespace corvexa::memory {
namespace fs = std::filesystem;
namespace {

// Outweighs body matches in ordinary pages: ln(n + 1) passes 10 only from 22026 occurrences on.
constexpr double kTitleMatchScore = 10.0;
constexpr std::size_t kSnippetContextBytes = 60;
constexpr std::size_t kSnippetLeadChars = 120;
constexpr std::string_view kIndexFile = "index.md";
constexpr std::string_view kMetaDir = "_meta";
constexpr std::string_view kCompileStateFile = "compile-state.json";
constexpr std::string_view kBacklinksFile = "backlinks.json";
// Has no leading dot because replace_extension adds it: "index.md" becomes "index.tmp.write",
// which does not end in ".md" and so is never listed as a page.
constexpr std::string_view kTempExtension = "tmp.write";

WikiError io_error(const fs::path& path, std::string text) { return WikiError(WikiError::Io{path.string(), std::move(text)}); }
WikiError io_error(const fs::path& path, int error) { return io_error(path, std::generic_category().message(error)); }

// Closes the descriptor on every path out.
struct Fd {
  // Negative means nothing is held. The struct owns the descriptor, so a copy would close it a
  // second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A regular file's bytes, never through a symbolic link, at most `cap`.
std::expected<std::string, WikiError> read_capped(const fs::path& path, std::size_t cap) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The checks
  // below use fstat on this descriptor, so they describe the file actually opened even if the name
  // is replaced meanwhile.
  Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(io_error(path, errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(io_error(path, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(io_error(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(io_error(path, "not a regular file"));
  // Checked before the resize below, so an oversized file is refused without allocating its size.
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    return std::unexpected(io_error(path, fmt::format("file exceeds the {}-byte read limit", cap)));
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // The size from fstat is only a first guess; a read of 0 bytes marks the end. For a 10-byte file
  // under a large cap, the buffer fills at 10, grows to 4106, the next read returns 0 and the
  // final resize trims it back to 10. An empty file takes the same path, starting with a growth to
  // 4096.
  while (true) {
    if (got == bytes.size()) {
      // The file may have grown since fstat: read on, within the cap.
      if (bytes.size() >= cap) {
        // A buffer filled exactly to the cap is legal only if the file ends there, so one more
        // byte is asked for to tell the two cases apart.
        char probe = 0;
        const ssize_t extra = ::read(file.fd, &probe, 1);
        if (extra > 0) return std::unexpected(io_error(path, fmt::format("file exceeds the {}-byte read limit", cap)));
        break;
      }
      bytes.resize(std::min(cap, bytes.size() + 4096));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the unfilled tail, left by the growth step or by a file that shrank after fstat.
  bytes.resize(got);
  return bytes;
}

// The character helpers below read lengths from lead bytes and rely on this check having passed.
std::expected<std::string, WikiError> read_text(const fs::path& path, std::size_t cap) {
  auto bytes = read_capped(path, cap);
  if (!bytes) return bytes;
  if (!core::utf8_valid(*bytes)) return std::unexpected(io_error(path, "stream did not contain valid UTF-8"));
  return bytes;
}

// Removes a "\r" only when "\n" follows directly, so a lone "\r" stays: "a\r\r\nb" becomes
// "a\r\nb".
std::string normalize_line_ends(std::string text) {
  if (text.find("\r\n") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::expected<void, WikiError> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The error code decides, not the return value: create_directories also returns false when the
  // folder already exists.
  if (ec) return std::unexpected(io_error(dir, ec.message()));
  return {};
}

// The user's own home for "~" in a vault path; the temporary folder when
// there is none.
fs::path user_home_or_temp() {
  if (auto home = types::user_home()) return *home;
  return types::temp_folder();
}

// The default root lies under `home`, the program's home, while "~" means the user's own. Only "~"
// and a leading "~/" are expanded; "~name/x" is taken literally. The "~/" is cut off before
// joining, so "~/notes" gives the home folder joined with "notes".
fs::path resolve_root(const types::MemoryWikiConfig& config, const fs::path& home) {
  if (!config.vault_path) return home / "wiki" / "main";
  const std::string text = config.vault_path->string();
  if (text == "~") return user_home_or_temp();
  if (text.starts_with("~/")) return user_home_or_temp() / text.substr(2);
  return *config.vault_path;
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx; snippet_around uses this to
// avoid cutting a character in half.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Expects the first byte of a character in valid UTF-8: 0xC3 gives 2, 0xE2 gives 3, and whatever
// is left counts as 4. Callers clamp the result to the text they hold.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

// `text` lower-cased, with, for every byte of the result, the byte of
// `text` where its character starts (one more entry: text's size).
struct Lowered {
  std::string text;
  std::vector<std::size_t> origin;
};

// Lower-casing can change how many bytes a character takes, so an offset in the lowered text
// cannot be used in the original. For "Éa", with two bytes for the lowered "é", origin is 0, 0, 2,
// 3.
Lowered lower_with_origins(std::string_view text) {
  Lowered out;
  out.text.reserve(text.size());
  out.origin.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = std::min(utf8_length(c), text.size() - i);
    if (c < 0x80) {
      out.text += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      out.origin.push_back(i);
    } else {
      const std::string lowered = core::to_lower(text.substr(i, len));
      out.text += lowered;
      // Every byte of the lowered character points to the same start, so a match found at any of
      // them maps back to a whole character.
      out.origin.insert(out.origin.end(), lowered.size(), i);
    }
    i += len;
  }
  out.origin.push_back(text.size());
  return out;
}

// The byte of `text` that ends the character holding lowered byte `end - 1`.
std::size_t origin_end(const Lowered& lowered, std::string_view text, std::size_t end) {
  // No byte precedes position 0, so end - 1 would wrap around. Otherwise the end is found from the
  // last matched character: in "Éa" with end 2, origin[1] is 0, the lead byte gives length 2, and
  // the result is 2.
  if (end == 0) return 0;
  const std::size_t start = lowered.origin[end - 1];
  return std::min(text.size(), start + utf8_length(static_cast<unsigned char>(text[start])));
}

// Counts without overlap, so "aa" occurs twice in "aaaa". `needle` must not be empty: the position
// would never advance and the loop would not end. search returns early for that case.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Counts code points, not bytes, and stops at the end of a shorter text, so the cut falls between
// characters.
std::string first_chars(std::string_view text, std::size_t chars) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < chars; ++seen) {
    end += std::min(utf8_length(static_cast<unsigned char>(text[end])), text.size() - end);
  }
  return std::string(text.substr(0, end));
}

// Takes byte offsets into the original body, not the lowered one. A match at 100 to 105 in a
// 200-byte ASCII body gives bytes 40 to 165 with an ellipsis on both sides. Both edges move
// outwards to a character boundary, so the excerpt may run a few bytes over the context size.
std::string snippet_around(std::string_view body, std::size_t match_start, std::size_t match_end) {
  std::size_t start = match_start > kSnippetContextBytes ? match_start - kSnippetContextBytes : 0;
  while (start > 0 && is_continuation(static_cast<unsigned char>(body[start]))) --start;
  std::size_t end = std::min(body.size(), match_end + kSnippetContextBytes);
  while (end < body.size() && is_continuation(static_cast<unsigned char>(body[end]))) ++end;
  std::string excerpt(body.substr(start, end - start));
  std::replace(excerpt.begin(), excerpt.end(), '\n', ' ');
  std::string out;
  if (start > 0) out += "\u2026";
  out += excerpt;
  if (end < body.size()) out += "\u2026";
  return out;
}

std::string trim(std::string_view text) { return std::string(core::trim_white_space(text)); }

}  // namespace

std::string link(RenderMode mode, std::string_view topic) {
  if (mode == RenderMode::Obsidian) return fmt::format("[[{}]]", topic);
  return fmt::format("[{}]({}.md)", topic, topic);
}

// Copies the text between references unchanged and replaces each closed one through link. In
// markdown mode a target of n bytes grows from n + 4 to 2n + 7, so "[[a]]" goes from 5 bytes to 9;
// this is why write_page measures the body again afterwards.
std::string render_cross_references(std::string_view body, RenderMode mode) {
  std::string out;
  out.reserve(body.size());
  std::size_t at = 0;
  while (true) {
    const auto open = body.find("[[", at);
    if (open == std::string_view::npos) {
      out += body.substr(at);
      return out;
    }
    out += body.substr(at, open - at);
    const auto close = body.find("]]", open + 2);
    const std::string_view target =
        close == std::string_view::npos ? std::string_view() : body.substr(open + 2, close - open - 2);
    // Only the two brackets are copied before scanning resumes, so a proper reference inside the
    // skipped stretch is still found: in "[[a\n[[b]]" the first "[[" stays as text and "[[b]]" is
    // rendered.
    if (close == std::string_view::npos || target.find('\n') != std::string_view::npos) {
      out += "[[";
      at = open + 2;
      continue;
    }
    out += link(mode, target);
    at = close + 2;
  }
}

// Scans twice, so all "[[X]]" targets come before the markdown ones whatever their order in the
// body. Recognising both forms lets backlinks work on bodies rendered in either mode.
std::vector<std::string> link_targets(std::string_view body) {
  std::vector<std::string> targets;
  for (std::size_t at = 0;;) {
    const auto open = body.find("[[", at);
    if (open == std::string_view::npos) break;
    const auto close = body.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view target = body.substr(open + 2, close - open - 2);
    if (!target.empty() && target.find('\n') == std::string_view::npos) targets.emplace_back(target);
    at = close + 2;
  }
  for (std::size_t at = 0;;) {
    const auto mid = body.find("](", at);
    if (mid == std::string_view::npos) break;
    const auto close = body.find(')', mid + 2);
    if (close == std::string_view::npos) break;
    const std::string_view target = body.substr(mid + 2, close - mid - 2);
    // Looks backwards from "](" for the nearest "[", no further than the end of the previous link.
    // The offset is relative to `at`, hence the additions below. For "[a](a.md)", mid is 2 and
    // close is 8, so the target is "a.md" and both text and stem are "a".
    const auto open = body.substr(at, mid - at).rfind('[');
    if (open != std::string_view::npos && target.size() > 3 && target.ends_with(".md")) {
      const std::string_view stem = target.substr(0, target.size() - 3);
      const std::string_view text = body.substr(at + open + 1, mid - (at + open + 1));
      // Requiring the text to equal the stem keeps ordinary links such as "[see](a.md)" out of the
      // backlinks; a "/" would point outside the flat page folder.
      if (stem.find('/') == std::string_view::npos && stem.find('\n') == std::string_view::npos && text == stem) {
        targets.emplace_back(stem);
      }
    }
    at = close + 1;
  }
  return targets;
}

// The pages map is ordered by topic and the times are written as strings, so a nanosecond count
// passes through JSON without number rounding.
std::string compile_state_text(const CompileState& state) {
  Json pages = Json::object();
  for (const auto& [topic, page] : state.pages) {
    pages[topic] = Json{{"mtime_ns", page.mtime_ns}, {"sha256", page.sha256}};
  }
  return dump_json(Json{{"pages", std::move(pages)}}, 2);
}

std::expected<CompileState, std::string> compile_state_from_text(std::string_view text) {
  auto parsed = core::serde::parse_json_value(text);
  if (!parsed) return std::unexpected(parsed.error().display());
  Json record = std::move(*parsed);
  if (record.is_array()) {
    if (record.size() != 1) return std::unexpected(std::string("expected one compile state"));
    record = Json(record[0]);
  }
  if (!record.is_object()) return std::unexpected(std::string("expected an object"));
  CompileState state;
  const auto pages = record.find("pages");
  // A missing or null `pages` is an empty state, not an error. Pages that already exist then have
  // no record, so writing one without `force` answers ExternalEdit.
  if (pages == record.end() || pages->is_null()) return state;
  if (!pages->is_object()) return std::unexpected(std::string("`pages` must be an object"));
  for (const auto& [topic, page] : pages->items()) {
    if (!page.is_object()) return std::unexpected(fmt::format("page `{}` must be an object", topic));
    const auto mtime = page.find("mtime_ns");
    const auto sha = page.find("sha256");
    // Both fields must be strings, and one bad page rejects the whole state rather than silently
    // dropping that page's record.
    if (mtime == page.end() || !mtime->is_string()) return std::unexpected(fmt::format("page `{}`: missing `mtime_ns`", topic));
    if (sha == page.end() || !sha->is_string()) return std::unexpected(fmt::format("page `{}`: missing `sha256`", topic));
    state.pages[topic] = PageState{mtime->get<std::string>(), sha->get<std::string>()};
  }
  return state;
}

std::expected<std::shared_ptr<WikiVault>, WikiError> WikiVault::open(const types::MemoryWikiConfig& config,
                                                                     const fs::path& home) {
  // These refusals come before any folder is made, so a disabled or unsupported configuration
  // leaves the disk untouched.
  if (!config.enabled) return std::unexpected(WikiError(WikiError::Disabled{}));
  if (config.mode == types::MemoryWikiMode::Bridge) return std::unexpected(WikiError(WikiError::ModeNotImplemented{"bridge"}));
  if (config.mode == types::MemoryWikiMode::UnsafeLocal) {
    return std::unexpected(WikiError(WikiError::ModeNotImplemented{"unsafe_local"}));
  }
  // Only warns; the vault opens as usual.
  if (config.ingest_filter == types::MemoryWikiIngestFilter::All) {
    core::log::event(core::log::Level::Warn,
                     "[memory_wiki] ingest_filter = \"all\" has no effect in v1 \u2014 the field is reserved for future "
                     "memory-event ingest (issue #3329 follow-up). Today every wiki_write is accepted regardless of "
                     "this setting.");
  }
  fs::path root = resolve_root(config, home);
  if (auto made = make_dirs(root); !made) return std::unexpected(std::move(made.error()));
  if (auto made = make_dirs(root / kMetaDir); !made) return std::unexpected(std::move(made.error()));
  return std::make_shared<WikiVault>(std::move(root), config.render_mode);
}

// Rules run from specific to general so that the reason is precise: "_meta" would pass the
// character test but is reserved. The test also excludes "/" and ".", which keeps page_path
// directly under the root and lets atomic_write swap the extension without two topics sharing a
// temporary name.
std::expected<void, WikiError> WikiVault::validate_topic(std::string_view topic) {
  const auto invalid = [&](std::string_view reason) {
    return std::unexpected(WikiError(WikiError::InvalidTopic{std::string(topic), std::string(reason)}));
  };
  if (topic.empty()) return invalid("topic must not be empty");
  if (topic.size() > kWikiTopicMaxBytes) return invalid("topic exceeds 100 characters");
  if (topic == "index") return invalid("`index` is reserved for the auto-generated index page");
  if (topic.starts_with('_')) return invalid("topics starting with `_` are reserved for vault metadata");
  const bool plain = std::all_of(topic.begin(), topic.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (!plain) return invalid("topic must match [a-zA-Z0-9_-]+");
  return {};
}

fs::path WikiVault::page_path(std::string_view topic) const { return root_ / (std::string(topic) + ".md"); }

fs::path WikiVault::compile_state_path() const { return root_ / kMetaDir / kCompileStateFile; }

std::expected<std::optional<WikiPage>, WikiError> WikiVault::read_page_if_present(const fs::path& path,
                                                                                  std::string_view topic) const {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as present even when its target is
  // gone, and the read below then refuses it instead of the page being taken for a new one.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto text = read_text(path, kWikiPageFileMaxBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::string normalized = normalize_line_ends(std::move(*text));
  const SplitPage split = frontmatter::split(normalized);
  // Starts from a fresh header and replaces it only when the page has one that parses. The body is
  // copied because the split parts point into `normalized`, which ends with this call.
  WikiPage page{std::string(topic), Frontmatter::default_for(topic), std::string(split.body)};
  if (split.frontmatter) {
    auto header = frontmatter::parse(*split.frontmatter, topic);
    if (header) {
      page.frontmatter = std::move(*header);
    } else {
      core::log::event(core::log::Level::Warn,
                       "wiki page frontmatter failed to parse; falling back to a synthetic header \u2014 write the "
                       "page again to repair the YAML block",
                       {{"topic", std::string(topic)}, {"path", path.string()}, {"error", header.error().display()}});
    }
  }
  return page;
}

// The temporary file sits in the target's folder so that the rename stays within one file system,
// where it replaces the target in one step. Its name depends only on `path`, so two writers of the
// same path would share it and must be serialised; write_page does so with the vault's lock.
std::expected<void, WikiError> WikiVault::atomic_write(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    if (auto made = make_dirs(path.parent_path()); !made) return std::unexpected(std::move(made.error()));
  }
  fs::path temp = path;
  temp.replace_extension(kTempExtension);
  {
    // Never through a link someone left at the temporary name.
    Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (file.fd < 0) return std::unexpected(io_error(temp, errno));
    std::size_t put = 0;
    // write may accept only part of the bytes, so the loop continues from where it stopped and
    // repeats calls interrupted by a signal.
    while (put < bytes.size()) {
      const ssize_t n = ::write(file.fd, bytes.data() + put, bytes.size() - put);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temp.c_str());
        return std::unexpected(io_error(temp, error));
      }
      put += static_cast<std::size_t>(n);
    }
  }
  // The block above has ended by now, so the descriptor is closed before the file takes its final
  // name.
  if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(io_error(path, errno));
  return {};
}

std::expected<std::string, WikiError> WikiVault::mtime_ns_for(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error(path, errno));
  if (st.st_mtim.tv_sec < 0) return std::string("0");
  // Widened before multiplying so that seconds times a thousand million cannot overflow. One
  // second and 5 ns give "1000000005".
  const unsigned __int128 ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                               static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  std::string digits;
  unsigned __int128 rest = ns;
  // Produces the lowest digit first, hence the reverse afterwards. Testing at the end makes zero
  // come out as "0" rather than as an empty string.
  do {
    digits += static_cast<char>('0' + static_cast<int>(rest % 10));
    rest /= 10;
  } while (rest != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// An unreadable or malformed file is an error rather than an empty state, so write_page stops
// before it touches the page.
std::expected<CompileState, WikiError> WikiVault::load_compile_state() const {
  const fs::path path = compile_state_path();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return CompileState{};
  auto text = read_capped(path, kWikiCompileStateMaxBytes);
  if (!text) return std::unexpected(std::move(text.error()));
  auto state = compile_state_from_text(*text);
  if (!state) return std::unexpected(io_error(path, "compile-state.json is not valid JSON"));
  return std::move(*state);
}

std::expected<void, WikiError> WikiVault::save_compile_state(const CompileState& state) const {
  return atomic_write(compile_state_path(), compile_state_text(state));
}

std::expected<std::vector<PageEntry>, WikiError> WikiVault::iter_page_files() const {
  std::vector<PageEntry> pages;
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return std::unexpected(io_error(root_, ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_error(root_, ec.message()));
    const std::string name = it->path().filename().string();
    // Names that are not valid UTF-8 are skipped because topics end up in JSON and markdown text.
    // The index is left out so that its own links do not count as backlinks.
    if (!core::utf8_valid(name) || !name.ends_with(".md") || name == kIndexFile) continue;
    pages.push_back(PageEntry{name.substr(0, name.size() - 3), it->path()});
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run.
  if (ec) return std::unexpected(io_error(root_, ec.message()));
  // Directory order is unspecified; sorting keeps the index the same from one rebuild to the next.
  std::sort(pages.begin(), pages.end(), [](const PageEntry& a, const PageEntry& b) { return a.topic < b.topic; });
  return pages;
}

std::expected<void, WikiError> WikiVault::rebuild_index_and_backlinks() const {
  auto pages = iter_page_files();
  if (!pages) return std::unexpected(std::move(pages.error()));
  // Maps a target to the pages that link to it. The set folds repeated links from one page and
  // keeps the sources sorted; a target is listed even when no page of that name exists.
  std::map<std::string, std::set<std::string>> backlinks;
  std::string index = "# Wiki Index\n\n";
  index.reserve(64 + 80 * pages->size());
  for (const PageEntry& page : *pages) {
    auto text = read_text(page.path, kWikiPageFileMaxBytes);
    // One unreadable page ends the rebuild before either generated file is replaced, so both keep
    // their former contents.
    if (!text) return std::unexpected(std::move(text.error()));
    const SplitPage split = frontmatter::split(*text);
    // Stands in for a page without a usable header, so such a page is listed with the time of the
    // rebuild.
    core::Timestamp updated = core::now_utc();
    if (split.frontmatter) {
      if (auto header = frontmatter::parse(*split.frontmatter, page.topic)) updated = header->updated;
    }
    for (std::string& target : link_targets(split.body)) backlinks[std::move(target)].insert(page.topic);
    index += fmt::format("- {} \u2014 updated {}\n", link(render_mode_, page.topic), core::format_rfc3339_offset(updated));
  }
  if (pages->empty()) index += "_(empty)_\n";
  if (auto written = atomic_write(root_ / kIndexFile, index); !written) return written;
  Json map = Json::object();
  for (const auto& [target, sources] : backlinks) map[target] = Json(std::vector<std::string>(sources.begin(), sources.end()));
  return atomic_write(root_ / kMetaDir / kBacklinksFile, dump_json(map, 2));
}

// Topic and size are checked before the lock is taken, so bad input neither waits for other
// writers nor reads the disk. Failures after the page file is replaced are still returned as
// errors although the new page is already in place.
std::expected<WriteOutcome, WikiError> WikiVault::write_page(std::string_view topic, std::string_view body,
                                                             ProvenanceEntry provenance, bool force) {
  if (auto ok = validate_topic(topic); !ok) return std::unexpected(std::move(ok.error()));
  const auto too_large = [&](std::size_t bytes) {
    return std::unexpected(WikiError(WikiError::BodyTooLarge{std::string(topic), bytes, kWikiBodyMaxBytes}));
  };
  if (body.size() > kWikiBodyMaxBytes) return too_large(body.size());

  // Held until return. Released any earlier, another writer could load the same compile state and
  // save it back without this page's record.
  const auto lock = lock_write();
  const fs::path path = page_path(topic);
  auto state = load_compile_state();
  if (!state) return std::unexpected(std::move(state.error()));
  auto existing = read_page_if_present(path, topic);
  if (!existing) return std::unexpected(std::move(existing.error()));

  std::string stored;
  bool merged = false;
  if (*existing) {
    auto mtime = mtime_ns_for(path);
    const std::string hash = Frontmatter::hash_body((*existing)->body);
    const auto record = state->pages.find(std::string(topic));
    // Needs a record and both values equal. A file that was merely touched therefore counts as
    // edited, and so does one with no record at all, such as a page placed in the folder by hand.
    const bool unchanged = mtime && record != state->pages.end() && record->second.mtime_ns == *mtime &&
                           record->second.sha256 == hash;
    if (!unchanged) {
      if (!force) return std::unexpected(WikiError(WikiError::ExternalEdit{std::string(topic)}));
      // Under `force` the text on disk wins and the given `body` is not stored; the write still
      // adds its provenance and records the page, so the next write finds it unchanged. The kept
      // text is not rendered again.
      stored = (*existing)->body;
      merged = true;
      if (stored.size() > kWikiBodyMaxBytes) return too_large(stored.size());
    }
  }
  if (!merged) {
    stored = render_cross_references(body, render_mode_);
    // Rendering may have lengthened the body past the cap that the given text met.
    if (stored.size() > kWikiBodyMaxBytes) return too_large(stored.size());
  }

  // Reusing the existing header preserves the creation time and the earlier provenance entries.
  Frontmatter header = *existing ? std::move((*existing)->frontmatter) : Frontmatter::default_for(topic);
  if (*existing) {
    // The header on disk may name another topic; the one asked for replaces it.
    header.topic = std::string(topic);
    header.updated = core::now_utc();
  }
  header.provenance.push_back(std::move(provenance));
  // Taken from the stored text, not the given one. render ends the body with a newline that
  // hash_body ignores, so "hi" and "hi\n" hash alike and that newline alone does not look like an
  // edit.
  header.content_sha256 = Frontmatter::hash_body(stored);
  auto text = frontmatter::render(header, stored);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = atomic_write(path, *text); !written) return std::unexpected(std::move(written.error()));

  // Must follow the rename, since the record has to hold the time of the file now in place. If
  // recording fails from here on, the page is new but its record is old, and a later unforced
  // write can answer ExternalEdit.
  auto mtime = mtime_ns_for(path);
  if (!mtime) return std::unexpected(std::move(mtime.error()));
  state->pages[std::string(topic)] = PageState{std::move(*mtime), header.content_sha256};
  if (auto saved = save_compile_state(*state); !saved) return std::unexpected(std::move(saved.error()));
  // Runs last because it reads the pages back from disk and must see the one just written.
  if (auto rebuilt = rebuild_index_and_backlinks(); !rebuilt) return std::unexpected(std::move(rebuilt.error()));
  return WriteOutcome{std::string(topic), path, header.content_sha256, merged};
}

std::expected<std::vector<SearchHit>, WikiError> WikiVault::search(std::string_view query, std::size_t limit) const {
  // Trimmed and lowered once, to be compared with topics and bodies lowered the same way.
  const std::string needle = core::to_lower(trim(query));
  if (needle.empty()) return std::vector<SearchHit>{};
  auto pages = iter_page_files();
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::vector<SearchHit> hits;
  for (const PageEntry& page : *pages) {
    auto text = read_text(page.path, kWikiPageFileMaxBytes);
    if (!text) return std::unexpected(std::move(text.error()));
    const std::string_view body = frontmatter::split(*text).body;
    const Lowered lowered = lower_with_origins(body);
    // A topic match counts once however often the query occurs in it. A page with a topic match
    // and three body matches scores 10 + ln 4, about 11.39; a single body match alone scores about
    // 0.69.
    double score = core::to_lower(page.topic).find(needle) != std::string::npos ? kTitleMatchScore : 0.0;
    const std::size_t matches = count_occurrences(lowered.text, needle);
    if (matches > 0) score += std::log(static_cast<double>(matches) + 1.0);
    if (score <= 0) continue;
    std::string snippet;
    if (const auto at = lowered.text.find(needle); at != std::string::npos) {
      // Offsets go back to the original body, so the snippet shows its own letter case.
      snippet = snippet_around(body, lowered.origin[at], origin_end(lowered, body, at + needle.size()));
    } else {
      // Reached when only the topic matched, so there is no place in the body to centre on.
      snippet = first_chars(body, kSnippetLeadChars);
    }
    hits.push_back(SearchHit{page.topic, std::move(snippet), score});
  }
  // Topics break ties so that equal scores come out in a fixed order, as std::sort does not keep
  // the input order.
  std::sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.topic < b.topic;
  });
  // Cut after sorting so that the best hits remain. Taking the smaller count means resize never
  // adds blank hits.
  hits.resize(std::min(hits.size(), std::max<std::size_t>(limit, 1)));
  return hits;
}

}  // namespace corvexa::memory
