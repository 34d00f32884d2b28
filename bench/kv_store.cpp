// The per-agent key-value store on a real database file: reading one key
// and overwriting one key of an agent holding 1,000 keys, each beside the
// bare statements that do the same row work (the keyed SELECT; the upsert)
// on the same file. The ratio of each pair is the store's own cost: the
// JSON text, the size check, the version-aware write transaction.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json.h"
#include "core/sqlite/transaction.h"
#include "core/time.h"
#include "memory/db/database.h"
#include "memory/knowledge/kv_store.h"
#include "scratch_dir.h"
#include "types/identity/ids.h"

namespace {

namespace memory = corvexa::memory;
namespace sqlite = corvexa::core::sqlite;
using corvexa::Json;
using corvexa::bench::ScratchDir;

constexpr int kKeys = 1000;
const Json kValue = Json{{"name", "Ada"}, {"langs", Json::array({"en", "fr"})}, {"score", 42}};

struct Fixture {
  ScratchDir dir;
  std::shared_ptr<memory::ConnectionPool> pool;
  std::unique_ptr<memory::KvStore> store;
  corvexa::types::RadurId radur = corvexa::types::RadurId::random();

  Fixture() {
    auto opened = memory::open_database(dir.path() / "corvexa.db", 4);
    if (!opened) std::abort();
    pool = *opened;
    store = std::make_unique<memory::KvStore>(pool);
    for (int i = 0; i < kKeys; ++i) {
      if (!store->set(radur, "key." + std::to_string(i), kValue)) std::abort();
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_KvGet(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto value = f.store->get(f.radur, "key.500");
    if (!value || !*value) std::abort();
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_KvGet);

// The keyed SELECT alone, the cell read as bytes and left unparsed.
void BM_BareSelect(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string id = f.radur.to_string();
  for (auto _ : state) {
    auto c = f.pool->get();
    if (!c) std::abort();
    auto stmt = (*c)->prepare("SELECT value FROM kv_store WHERE radur_id = ?1 AND key = ?2");
    if (!stmt || !stmt->bind_all(id, "key.500")) std::abort();
    auto row = stmt->step();
    if (!row || !*row) std::abort();
    auto bytes = stmt->read_blob(0);
    if (!bytes) std::abort();
    benchmark::DoNotOptimize(bytes->size());
  }
}
BENCHMARK(BM_BareSelect);

void BM_KvSet(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!f.store->set(f.radur, "key.500", kValue)) std::abort();
  }
}
BENCHMARK(BM_KvSet);

// The upsert alone in its own immediate transaction, with the JSON text
// made once outside the loop.
void BM_BareUpsert(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string id = f.radur.to_string();
  const std::string text = corvexa::dump_json(kValue);
  const sqlite::Blob bytes{{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
  for (auto _ : state) {
    auto c = f.pool->get();
    if (!c) std::abort();
    auto tx = sqlite::Transaction::begin(**c, sqlite::TransactionBehavior::Immediate);
    if (!tx) std::abort();
    if (!(*c)->execute("INSERT INTO kv_store (radur_id, key, value, version, updated_at) VALUES (?1, ?2, ?3, 1, ?4)\n"
                       "             ON CONFLICT(radur_id, key) DO UPDATE SET value = ?3, version = version + 1, "
                       "updated_at = ?4",
                       id, "key.500", bytes, corvexa::core::format_rfc3339_offset(corvexa::core::now_utc()))) {
      std::abort();
    }
    if (!tx->commit()) std::abort();
  }
}
BENCHMARK(BM_BareUpsert);

}  // namespace

BENCHMARK_MAIN();
