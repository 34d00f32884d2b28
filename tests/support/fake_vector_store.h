#pragma once

// An outside vector index over HTTP, as the memory store's "http" backend
// speaks to it: POST insert, search and get_embeddings and DELETE delete
// under one base path, vectors kept in memory and searched by cosine. The
// filter a search carries is recorded but not applied, so a test can show
// that the store enforces it itself.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_openai_server.h"

namespace corvexa::testing {

class FakeVectorStore {
 public:
  FakeVectorStore();

  // The base URL the store is configured with (ends in "/vec/").
  std::string base_url() const;

  // The vectors held, by id.
  std::map<std::string, std::vector<float>> vectors() const;
  // Every request received, in order.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // Makes every search answer these hits (id, score) instead of the cosine
  // ranking.
  void answer_searches_with(std::vector<std::pair<std::string, float>> hits);
  // Makes every request answer `status` from now on.
  void fail_with(int status);

 private:
  FakeOpenAiServer::Reply respond(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<float>> vectors_;
  std::map<std::string, std::string> payloads_;
  std::optional<std::vector<std::pair<std::string, float>>> fixed_hits_;
  int failure_status_ = 0;
  FakeOpenAiServer server_;
};

}  // namespace corvexa::testing
