#pragma once

// The knowledge wiki's vault: a folder with one markdown page per topic
// (memory/wiki/wiki_page.h), the generated "index.md", and "_meta" holding
// the compile state (each page's modification time and body hash as the
// vault last wrote it, so a hand edit in between is noticed) and the
// backlink map.
//
// A page name is a validated topic of ASCII letters, digits, "_" and "-",
// so it never names anything outside the root; page files are read without
// following symbolic links and every file is replaced by writing a sibling
// and renaming it over the target, so readers see the old or the new text,
// never a partial one.
//
// Threading: writers serialise on the vault's write lock for the whole
// read-decide-write-record-rebuild sequence (write_page takes it); searches
// and reads take no lock. Every operation is blocking file-system work.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/wiki/wiki_page.h"
#include "types/config/sections/memory_wiki.h"

namespace corvexa::memory {

using RenderMode = types::MemoryWikiRenderMode;

// The largest body a page may store (given, and again after rendering).
inline constexpr std::size_t kWikiBodyMaxBytes = 1'048'576;
// The longest topic, in bytes.
inline constexpr std::size_t kWikiTopicMaxBytes = 100;
// The largest page file the vault reads: a body at the cap with a long
// provenance header fits; anything bigger (a file put there by hand) is an
// I/O error rather than an unbounded read.
inline constexpr std::size_t kWikiPageFileMaxBytes = 8 * 1'048'576;
// The largest compile-state file the vault reads.
inline constexpr std::size_t kWikiCompileStateMaxBytes = 16 * 1'048'576;

// A cross-reference to `topic` in `mode`: "[t](t.md)" or "[[t]]".
std::string link(RenderMode mode, std::string_view topic);

// The "[[X]]" cross-references of `body` rendered as links in `mode`; an
// opening "[[" without a closing "]]" on the same line is kept as it is.
std::string render_cross_references(std::string_view body, RenderMode mode);

// The targets `body` links to, in order found, repeats kept: "[[X]]" and
// markdown links "[X](X.md)" whose text is their stem.
std::vector<std::string> link_targets(std::string_view body);

struct PageState {
  std::string mtime_ns;
  std::string sha256;
};

struct CompileState {
  std::map<std::string, PageState> pages;  // byte order of the topics
};

// The compile state as the vault writes it: two-space indented JSON, no
// final newline.
std::string compile_state_text(const CompileState& state);
// The compile state from its file text (a one-element array of the record
// reads too); the reason when it is not one.
std::expected<CompileState, std::string> compile_state_from_text(std::string_view text);

struct PageEntry {
  std::string topic;
  std::filesystem::path path;
};

struct WikiPage {
  std::string topic;
  Frontmatter frontmatter;
  std::string body;
};

struct WriteOutcome {
  std::string topic;
  std::filesystem::path path;
  std::string content_sha256;
  bool merged_with_external_edit = false;
};

struct SearchHit {
  std::string topic;
  std::string snippet;
  double score = 0;
};

class WikiVault {
 public:
  // Opens (creating when missing) the vault `config` names; `home` is the
  // program's home, under which "wiki/main" is the default root. Disabled
  // when the section is off, ModeNotImplemented for a mode other than
  // isolated, Io when a folder cannot be made.
  static std::expected<std::shared_ptr<WikiVault>, WikiError> open(const types::MemoryWikiConfig& config,
                                                                    const std::filesystem::path& home);

  // Nothing, or InvalidTopic with the first rule `topic` breaks.
  static std::expected<void, WikiError> validate_topic(std::string_view topic);

  const std::filesystem::path& root() const { return root_; }
  RenderMode render_mode() const { return render_mode_; }
  // The root joined with the topic and ".md"; callers validate first.
  std::filesystem::path page_path(std::string_view topic) const;
  std::filesystem::path compile_state_path() const;

  // The page at `path`, none when it is absent; Io when it exists but cannot
  // be read. "\r\n" line ends read as "\n"; a header that does not parse is
  // replaced by a fresh one (with a warning).
  std::expected<std::optional<WikiPage>, WikiError> read_page_if_present(const std::filesystem::path& path,
                                                                         std::string_view topic) const;

  // Writes `bytes` to a sibling ending "tmp.write" and renames it over
  // `path`, making missing parent folders first.
  static std::expected<void, WikiError> atomic_write(const std::filesystem::path& path, std::string_view bytes);

  // The file's modification time in decimal nanoseconds since 1970 ("0"
  // before it).
  static std::expected<std::string, WikiError> mtime_ns_for(const std::filesystem::path& path);

  // The compile state on disk; empty when the file is missing.
  std::expected<CompileState, WikiError> load_compile_state() const;
  std::expected<void, WikiError> save_compile_state(const CompileState& state) const;

  // The ".md" files directly in the root but "index.md", by topic.
  std::expected<std::vector<PageEntry>, WikiError> iter_page_files() const;

  // Regenerates "index.md" and "_meta/backlinks.json" from every page.
  std::expected<void, WikiError> rebuild_index_and_backlinks() const;

  // Takes the write lock. A writer that threw released it on the way out,
  // so the lock is never left held by a failed write.
  std::unique_lock<std::mutex> lock_write() { return std::unique_lock(write_lock_); }

  // Writes `body` as the page of `topic` with `provenance` appended to its
  // header. A page changed by hand since the vault last wrote it is a
  // conflict (ExternalEdit) unless `force`, and then its current body is
  // kept. Records the page in the compile state and rebuilds the index and
  // backlinks. Holds the write lock throughout.
  std::expected<WriteOutcome, WikiError> write_page(std::string_view topic, std::string_view body,
                                                    ProvenanceEntry provenance, bool force);

  // Pages matching `query` (trimmed, lower-cased): a topic match scores 10,
  // body matches add ln(n + 1); best first, ties by topic; at most `limit`
  // (0 counts as 1). An empty query reads no page.
  std::expected<std::vector<SearchHit>, WikiError> search(std::string_view query, std::size_t limit) const;

  WikiVault(std::filesystem::path root, RenderMode render_mode)
      : root_(std::move(root)), render_mode_(render_mode) {}

 private:
  std::filesystem::path root_;
  RenderMode render_mode_;
  std::mutex write_lock_;
};

}  // namespace corvexa::memory
