/*
 * Checks the CSV usage export at two levels: the helpers that format one field, number or line,
 * and the streaming run against a real database in a temporary directory. The streaming tests seed
 * rows by raw SQL, start the export on a worker thread and read its bounded channel on the test
 * thread, so that both sides run at the same time. An item is either a piece of CSV text or an
 * error message, and the reading loop stops once receive yields nothing.
 */
#include "memory/usage/usage_export.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "memory/db/database.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace corvexa::memory {
namespace {

TEST(UsageExportCsv, TextFieldsAreQuotedAndFormulaStartsDefused) {
  // The apostrophe goes in before the quoting: "=a,b" first becomes '=a,b and is then quoted for
  // its comma. Only the first character counts for it, so "mid=dle" stays as it is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"gpt-4o", "gpt-4o"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"-1", "'-1"},
      {"+1", "'+1"},
      {"@x", "'@x"},
      {"\tx", "'\tx"},
      {"=a,b", "\"'=a,b\""},
      {"mid=dle", "mid=dle"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_text_field(in), out) << in;
  // Numbers are written without an exponent, in the fewest digits that read back as the same
  // double; 0.1 + 0.2 therefore needs all 17.
  const std::pair<double, std::string_view> numbers[] = {
      {0.0, "0"}, {0.5, "0.5"}, {1e-7, "0.0000001"}, {1.25e20, "125000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [v, text] : numbers) EXPECT_EQ(shortest_decimal(v), text) << v;
}

TEST(UsageExportCsv, AbsentFieldsAreEmptyAndNamesComeFromTheMap) {
  UsageExportRow row;
  row.timestamp = "2025-01-02T03:04:05+00:00";
  row.radur_id = "11111111-1111-1111-1111-111111111111";
  row.provider = "=evil";
  row.model = "m,1";
  row.input_tokens = 3;
  row.cost_usd = 0.5;
  std::string line;
  // The map is keyed by agent id, and the name found there is quoted like any other text. Numbers
  // left unset print as 0, while unset texts print as nothing.
  append_usage_export_line(line, row, {{row.radur_id, "Helper \"one\""}});
  EXPECT_EQ(line,
            "2025-01-02T03:04:05+00:00,11111111-1111-1111-1111-111111111111,\"Helper \"\"one\"\"\",,'=evil,\"m,1\",3,0,"
            "0.5,0,0,,,\n");
  line.clear();
  append_usage_export_line(line, row, {});
  // Without a map entry the name column stays empty and the id does not stand in for it, hence
  // three commas before the provider.
  EXPECT_NE(line.find("-111111111111,,,'=evil"), std::string::npos) << line;
}

class UsageExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = open_database(dir_.path() / "corvexa.db", 4);
    ASSERT_TRUE(pool) << pool.error().display();
    store_ = std::make_unique<UsageStore>(*pool);
  }
  void seed(int rows, std::string_view day = "2025-01-02") {
    auto c = store_->pool()->get();
    for (int i = 0; i < rows; ++i) {
      // The index drives id, time and input tokens: row 0 is at 00:00:00 with 0 tokens, row 61 at
      // 00:01:01 with 61.
      ASSERT_TRUE((*c)->execute(
          "INSERT INTO usage_events (id, radur_id, timestamp, model, provider, input_tokens, output_tokens, cost_usd, "
          "channel) VALUES (?1, 'agent', ?2, 'model-with-a-fairly-long-name', 'provider', ?3, 2, 0.25, 'web')",
          std::string(day) + std::to_string(i), fmt::format("{}T{:02}:{:02}:{:02}+00:00", day, i / 3600 % 24, i / 60 % 60, i % 60),
          static_cast<std::int64_t>(i)));
    }
  }
  // Runs the export to its end; the items in order.
  std::vector<UsageExportChunk> run(const DateRange& range) {
    auto [tx, rx] = core::bounded_channel<UsageExportChunk>(kUsageExportQueueChunks);
    // The only sender moves into the export, so it is gone when the run ends and the loop below
    // can finish. Joining before draining could hang on a full queue.
    std::thread worker([&, tx = std::move(tx)]() mutable { run_usage_export(*store_, range, {}, std::move(tx)); });
    std::vector<UsageExportChunk> items;
    while (auto item = rx.receive()) items.push_back(std::move(*item));
    worker.join();
    return items;
  }

  // Declared before the store so that it is destroyed after it; the files outlive their user.
  testing::TempDir dir_;
  std::unique_ptr<UsageStore> store_;
};

TEST_F(UsageExportTest, StreamsTheHeaderOnceThenEveryRowInBoundedChunks) {
  seed(1000);
  seed(2, "2025-01-03");
  auto items = run({});
  ASSERT_GT(items.size(), 2u);
  std::string all;
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_TRUE(items[i]);
    // Every chunk but the last went out as soon as it passed the mark, and
    // ends at a line end.
    if (i + 1 < items.size()) {
      EXPECT_GT(items[i]->size(), kUsageExportFlushBytes);
      // A chunk grows past the mark by at most its last line, and a seeded line is under 100
      // bytes.
      EXPECT_LT(items[i]->size(), kUsageExportFlushBytes + 200);
    }
    EXPECT_TRUE(items[i]->ends_with('\n'));
    all += *items[i];
  }
  EXPECT_TRUE(all.starts_with(kUsageExportHeader));
  // Searching from offset 1 skips the header at the very start, so a hit would be a second one.
  EXPECT_EQ(all.find(kUsageExportHeader, 1), std::string::npos);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1 + 1002);
  EXPECT_NE(all.find("\n2025-01-02T00:00:00+00:00,agent,,,provider,model-with-a-fairly-long-name,0,2,0.25,0,0,,web,\n"),
            std::string::npos);

  // A one-day range exports that UTC day; no rows gives the header alone.
  auto day = run(*DateRange::parse("2025-01-03", "2025-01-03"));
  ASSERT_EQ(day.size(), 1u);
  // The header and the two rows seeded for that day.
  EXPECT_EQ(std::count(day[0]->begin(), day[0]->end(), '\n'), 3);
  auto none = run(*DateRange::parse("2030-01-01", {}));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(*none[0], kUsageExportHeader);
}

TEST_F(UsageExportTest, ADatabaseErrorEndsTheStreamWithAnErrorItem) {
  // Without the table the query fails before a chunk has gone out, so the error is the only item
  // and no header precedes it.
  ASSERT_TRUE((*store_->pool()->get())->execute("DROP TABLE usage_events"));
  testing::LogCapture capture;
  auto items = run({});
  ASSERT_EQ(items.size(), 1u);
  ASSERT_FALSE(items[0]);
  EXPECT_TRUE(items[0].error().starts_with("usage export failed: ")) << items[0].error();
  EXPECT_EQ(capture.count("usage export failed mid-stream: "), 1u);
}

TEST_F(UsageExportTest, AReaderThatLeavesStopsTheExportSilently) {
  seed(2000);
  testing::LogCapture capture;
  auto [tx, rx] = core::bounded_channel<UsageExportChunk>(kUsageExportQueueChunks);
  std::thread worker([&, tx = std::move(tx)]() mutable { run_usage_export(*store_, {}, {}, std::move(tx)); });
  // One received item shows that the export is under way before the reader closes its end; the
  // join then shows that the worker returns.
  ASSERT_TRUE(rx.receive());
  rx.close();
  worker.join();
  // This shorter text also matches the mid-stream message counted in the test above.
  EXPECT_EQ(capture.count("usage export failed"), 0u);
}

}  // namespace
}  // namespace corvexa::memory
