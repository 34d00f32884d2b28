#pragma once

// Small doubles of the services the file and shell tools hand work to: the
// receipt sink, the workspace snapshotter and an attached editor's file
// system. Each records what it was asked and answers what the test sets.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/tools/workspace/read_receipts.h"
#include "runtime/tools/workspace/workspace_tools.h"
#include "runtime/turn/loop_services.h"

namespace corvexa::runtime::testing_support {
using namespace corvexa::runtime::handle;
using namespace corvexa::runtime::tools::workspace;

// Keeps every receipt handed to it.
class ReceiptLog : public FileReceiptSink {
 public:
  void record(FileReceiptWrite write) override {
    std::lock_guard lock(mutex);
    writes.push_back(std::move(write));
  }
  std::mutex mutex;
  std::vector<FileReceiptWrite> writes;
};

// Counts snapshots, answering `answer`.
class SnapshotLog : public CheckpointSnapshotter {
 public:
  std::expected<std::string, std::string> snapshot(const std::filesystem::path& dir, std::string_view label) override {
    labels.push_back(std::string(label) + "@" + dir.string());
    return answer;
  }
  std::vector<std::string> labels;
  std::expected<std::string, std::string> answer = "abc123";
};

// An editor's file system: reads answer `text`, writes are recorded; with
// `unavailable` or `failure` set both answer that error instead.
class FakeEditorFs : public AcpFsClient {
 public:
  struct Read {
    std::string path;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> limit;
  };
  std::expected<std::string, types::CorvexaError> read_text_file(const std::string& path,
                                                                 std::optional<std::uint32_t> line,
                                                                 std::optional<std::uint32_t> limit) override {
    reads.push_back({path, line, limit});
    if (auto failed = error()) return std::unexpected(std::move(*failed));
    return text;
  }
  std::expected<void, types::CorvexaError> write_text_file(const std::string& path,
                                                           const std::string& content) override {
    if (auto failed = error()) return std::unexpected(std::move(*failed));
    writes.emplace_back(path, content);
    return {};
  }
  std::optional<types::CorvexaError> error() const {
    if (unavailable) return types::CorvexaError::unavailable(*unavailable);
    if (failure) return types::CorvexaError::internal(*failure);
    return std::nullopt;
  }
  std::string text;
  std::optional<std::string> unavailable;
  std::optional<std::string> failure;
  std::vector<Read> reads;
  std::vector<std::pair<std::string, std::string>> writes;
};

}  // namespace corvexa::runtime::testing_support
