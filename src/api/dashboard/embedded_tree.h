#pragma once

// A read-only tree of files compiled into the program, looked up by relative
// path ("index.html", "assets/index-1a2b.js": "/"-separated, no leading "/").
// The build generates the data (cmake/embed_tree.cpp); a tree is immutable
// and may be read from any number of threads without locking.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace corvexa::api::dashboard {

// One file of a tree: its relative path and where its bytes lie in the blob.
struct EmbeddedFile {
  std::string_view path;
  std::size_t offset = 0;
  std::size_t size = 0;
};

class EmbeddedTree {
 public:
  // `files` sorted by path, each range inside `blob`. Both are borrowed and
  // must outlive the tree (the generated data is static).
  constexpr EmbeddedTree(std::span<const EmbeddedFile> files, std::string_view blob) : files_(files), blob_(blob) {}

  // The bytes of the file at exactly `path`, or nothing when the tree has no
  // such file (a directory's path is not a file).
  std::optional<std::string_view> find(std::string_view path) const;

  std::span<const EmbeddedFile> files() const { return files_; }
  bool empty() const { return files_.empty(); }

 private:
  std::span<const EmbeddedFile> files_;
  std::string_view blob_;
};

// The dashboard application built from dashboard/ (empty when the build had
// no front end to build).
const EmbeddedTree& embedded_dashboard_tree();

// The fixed files served outside the dashboard tree: "favicon.ico",
// "logo.png", "locales/en.json" and "locales/ru.json".
const EmbeddedTree& embedded_fixed_files();

}  // namespace corvexa::api::dashboard
