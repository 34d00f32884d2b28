/*
 * Plays a vector index over HTTP from maps held in memory. The constructor hands requests without
 * a script to respond(), which checks the forced failure first and then picks an endpoint by
 * method and path ending. Inserts fill the maps that get_embeddings and search read back. The
 * setters and respond() take the same mutex, so a test can change the answers between requests.
 */
#include "support/fake_vector_store.h"

#include <algorithm>
#include <cmath>

namespace corvexa::testing {

namespace {

// Compares over the shorter length. A zero vector scores 0 instead of dividing by zero. For (1, 0)
// and (1, 1) dot is 1 and the squared norms are 1 and 2, giving 1 / sqrt(2), about 0.707.
float cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return na == 0 || nb == 0 ? 0.0f : static_cast<float>(dot / std::sqrt(na * nb));
}

std::vector<float> floats(const Json& array) {
  std::vector<float> out;
  for (const Json& x : array) out.push_back(x.get<float>());
  return out;
}

}  // namespace

FakeVectorStore::FakeVectorStore() {
  server_.serve_embeddings(false);
  server_.serve_unscripted([this](const RecordedRequest& request) { return respond(request); });
}

std::string FakeVectorStore::base_url() const { return server_.base_url() + "/vec/"; }

std::map<std::string, std::vector<float>> FakeVectorStore::vectors() const {
  std::lock_guard lock(mutex_);
  return vectors_;
}

void FakeVectorStore::answer_searches_with(std::vector<std::pair<std::string, float>> hits) {
  std::lock_guard lock(mutex_);
  fixed_hits_ = std::move(hits);
}

void FakeVectorStore::fail_with(int status) {
  std::lock_guard lock(mutex_);
  failure_status_ = status;
}

FakeOpenAiServer::Reply FakeVectorStore::respond(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  // Comes before the body is parsed, so a forced failure covers unknown paths too and changes no
  // stored vector.
  if (failure_status_ != 0) return FakeOpenAiServer::json_reply(failure_status_, Json{{"error", "index is down"}});
  const Json body = request.json();
  if (request.method == "POST" && request.path.ends_with("/vec/insert")) {
    vectors_[body["id"].get<std::string>()] = floats(body["embedding"]);
    payloads_[body["id"].get<std::string>()] = body["payload"].get<std::string>();
    return FakeOpenAiServer::json_reply(200, Json::object());
  }
  if (request.method == "DELETE" && request.path.ends_with("/vec/delete")) {
    // The cosine ranking walks vectors_, so erasing here is enough to take the id out of it.
    vectors_.erase(body["id"].get<std::string>());
    return FakeOpenAiServer::json_reply(200, Json::object());
  }
  if (request.method == "POST" && request.path.ends_with("/vec/get_embeddings")) {
    Json out = Json::object();
    for (const Json& id : body["ids"]) {
      // Unknown ids are left out of the answer rather than reported as an error.
      if (auto it = vectors_.find(id.get<std::string>()); it != vectors_.end()) out[it->first] = it->second;
    }
    return FakeOpenAiServer::json_reply(200, out);
  }
  if (request.method == "POST" && request.path.ends_with("/vec/search")) {
    std::vector<std::pair<std::string, float>> hits;
    if (fixed_hits_) {
      // Scripted hits go out in the given order, neither sorted nor cut to the limit.
      hits = *fixed_hits_;
    } else {
      const std::vector<float> query = floats(body["query_embedding"]);
      for (const auto& [id, vector] : vectors_) hits.emplace_back(id, cosine(query, vector));
      // The map yields ids in ascending order and the sort is stable, so equal scores stay ordered
      // by id.
      std::ranges::stable_sort(hits, std::ranges::greater{}, &std::pair<std::string, float>::second);
      hits.resize(std::min<std::size_t>(hits.size(), body["limit"].get<std::size_t>()));
    }
    Json out = Json::array();
    for (const auto& [id, score] : hits) {
      // Scripted hits may name ids that were never inserted; these get an empty payload, and the
      // check keeps operator[] from adding an entry.
      out.push_back(Json{{"id", id}, {"payload", payloads_.contains(id) ? payloads_[id] : ""}, {"score", score}});
    }
    return FakeOpenAiServer::json_reply(200, out);
  }
  return FakeOpenAiServer::json_reply(404, Json{{"error", "no such endpoint"}});
}

}  // namespace corvexa::testing
