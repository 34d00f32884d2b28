#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/serde/describe.h"

namespace corvexa::types {

// How the wiki is coupled to the rest of memory. Only `Isolated` is served;
// the wiki answers the other two with its mode-not-implemented error.
enum class MemoryWikiMode : std::uint8_t {
  Isolated,     // own vault under `vault_path`, filled only by explicit wiki_write calls
  Bridge,       // reads shared artefacts from the memory substrate (reserved)
  UnsafeLocal,  // points at an existing folder such as an Obsidian vault (reserved)
};

constexpr auto serde_describe(serde::Tag<MemoryWikiMode>) {
  using M = MemoryWikiMode;
  return serde::enumeration<M>("MemoryWikiMode",
                               {{M::Isolated, "isolated"}, {M::Bridge, "bridge"}, {M::UnsafeLocal, "unsafe_local"}});
}

// The Markdown flavour of cross-references (`[[topic]]` placeholders).
enum class MemoryWikiRenderMode : std::uint8_t {
  Native,    // plain links: [topic](topic.md)
  Obsidian,  // Obsidian and Logseq wiki links: [[topic]]
};

constexpr auto serde_describe(serde::Tag<MemoryWikiRenderMode>) {
  using M = MemoryWikiRenderMode;
  return serde::enumeration<M>("MemoryWikiRenderMode", {{M::Native, "native"}, {M::Obsidian, "obsidian"}});
}

// Which wiki_write calls the vault accepts.
enum class MemoryWikiIngestFilter : std::uint8_t {
  Tagged,  // only writes with an explicit topic
  All,     // every write the kernel forwards (tests, or unsafe_local use)
};

constexpr auto serde_describe(serde::Tag<MemoryWikiIngestFilter>) {
  using F = MemoryWikiIngestFilter;
  return serde::enumeration<F>("MemoryWikiIngestFilter", {{F::Tagged, "tagged"}, {F::All, "all"}});
}

// The `[memory_wiki]` section: the Markdown vault behind the wiki_* tools.
// Off by default; a change takes effect at the next start.
struct MemoryWikiConfig {
  bool enabled = false;
  MemoryWikiMode mode = MemoryWikiMode::Isolated;
  std::optional<std::filesystem::path> vault_path;  // none: "wiki/main" under the home directory; kept as written
  MemoryWikiRenderMode render_mode = MemoryWikiRenderMode::Native;
  MemoryWikiIngestFilter ingest_filter = MemoryWikiIngestFilter::Tagged;

  friend bool operator==(const MemoryWikiConfig&, const MemoryWikiConfig&) = default;
};

constexpr auto serde_describe(serde::Tag<MemoryWikiConfig>) {
  using serde::field;
  using R = MemoryWikiConfig;
  return serde::record<R>(
             "MemoryWikiConfig",
             field("enabled", &R::enabled)
                 .describe("Master switch. When false the wiki is not constructed and every `wiki_*` tool answers "
                           "that the wiki is disabled."),
             field("mode", &R::mode)
                 .describe("Operating mode: `isolated` (own vault, the only mode served), `bridge` and "
                           "`unsafe_local` (reserved; the wiki answers mode-not-implemented)."),
             field("vault_path", &R::vault_path)
                 .omit_if_none()
                 .describe("Filesystem location of the vault root. Defaults to `wiki/main` under the home "
                           "directory; a leading `~` is expanded to the user's home."),
             field("render_mode", &R::render_mode)
                 .describe("Markdown render flavor for cross-references (`[[topic]]` placeholders)."),
             field("ingest_filter", &R::ingest_filter)
                 .describe("Whether the vault accepts every `wiki_write` or only ones with an explicit topic tag."))
      .defaults_from_record()
      .surplus_fewer_in_array()
      .describe("Memory wiki configuration (`[memory_wiki]`). Off by default; set `enabled = true` to opt in. "
                "```toml [memory_wiki] enabled = false mode = \"isolated\" # isolated | bridge | unsafe_local "
                "vault_path = \"~/.radur-ostrel/wiki/main\" render_mode = \"native\" # native | obsidian "
                "ingest_filter = \"tagged\" # tagged | all ```");
}

}  // namespace corvexa::types
