// The record codec on a 1,000-message history with mixed content blocks:
// JSON and MessagePack write+read (and each half alone), beside nlohmann-json
// parsing the same bytes into a plain value, the yardstick the codec is held
// to (no more than three times its cost). The value trees alone (JSON text
// and MessagePack into a tree and back) are timed beside the fastest peers:
// RapidJSON's Document, simdjson's DOM and MsgPuck (a validating walk of the
// bytes, and a walk that writes them out again).
//
// With --peers the program instead runs each work's contenders in turn
// (A B A B, see peer_runs.h) with minor page faults per run: JSON text into a
// tree and into typed records (through the tree, and straight from the text)
// beside RapidJSON and simdjson's DOM with a reused parser; MessagePack
// into a tree and into typed records beside msgpack-cxx's unpack and its
// zero-copy unpack (when its headers were unpacked by install-deps.sh).

#include <benchmark/benchmark.h>

// MsgPuck is one header whose functions are emitted where MP_SOURCE is set.
#define MP_SOURCE 1
#include <msgpuck.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#if defined(CORVEXA_HAVE_MSGPACK_CXX)
#include <msgpack.hpp>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "core/serde/json_direct.h"
#include "core/serde/json_text.h"
#include "core/serde/msgpack.h"
#include "core/serde/serde.h"
#include "peer_runs.h"
#include "types/message/message.h"

namespace {

using corvexa::Json;
using corvexa::types::ContentBlock;
using corvexa::types::Message;
using corvexa::types::MessageContent;
using corvexa::types::Role;
using corvexa::types::ToolExecutionStatus;
namespace serde = corvexa::serde;

// Builds the same 1,000 messages each time it is called. One pass adds four: a question, an
// assistant message of three blocks, a tool result and an answer, so 250 passes (i from 0 to 249)
// fill the history.
std::vector<Message> make_history() {
  std::vector<Message> history;
  // The quotes, tab and line break must be escaped in JSON, while the two multi-byte UTF-8
  // sequences exercise non-ASCII text. A hex escape in C++ takes in every hex digit that follows
  // it, so the comma and the space after the sequences matter: a letter from a to f there would
  // become part of the escape.
  const std::string prose =
      "The quick brown fox jumps over the lazy dog; \"quoted\" text, a tab\tand a line break\nkeep the escaper "
      "honest. Unicode too: caf\xc3\xa9, \xe2\x80\x94 dash.";
  for (int i = 0; history.size() < 1000; ++i) {
    history.push_back(Message::user("Question " + std::to_string(i) + ": " + prose));
    Message call = Message::assistant("");
    // Replaces the empty text given above with a block list. The tool input mixes a string, an
    // integer, a fraction and a boolean, so several value kinds pass through the codecs. The query
    // is the first 40 bytes of the prose, which are plain ASCII, so the cut cannot split a UTF-8
    // sequence.
    call.content = MessageContent::Blocks{
        ContentBlock::Thinking{"Considering the request " + std::to_string(i) + ". " + prose, std::nullopt},
        ContentBlock::Text{"Let me look that up.", Json{{"thought_signature", "c2lnbmF0dXJl"}}},
        ContentBlock::ToolUse{"call_" + std::to_string(i), "web_search",
                              Json{{"query", prose.substr(0, 40)}, {"limit", 5}, {"score", 0.75}, {"strict", true}},
                              std::nullopt},
    };
    history.push_back(std::move(call));
    // Carries the same call id as the ToolUse block of this pass, and three copies of the prose as
    // a longer string.
    Message result = Message::user_with_blocks({ContentBlock::ToolResult{
        "call_" + std::to_string(i), "web_search", prose + prose + prose, false, ToolExecutionStatus::Completed,
        std::nullopt}});
    // Passes 0, 10, 20 and so on to 240 add an image, 25 in all, each with a 512-byte string. The
    // pointer from blocks() is used unchecked, which relies on the message having been built from
    // a block list just above.
    if (i % 10 == 0) result.content.blocks()->push_back(ContentBlock::Image{"image/png", std::string(512, 'A')});
    history.push_back(std::move(result));
    history.push_back(Message::assistant("Answer " + std::to_string(i) + ": " + prose));
  }
  // The loop tests the size only between passes, so it can stop past the target. With four
  // messages a pass it lands on 1,000 exactly and nothing is cut; the resize keeps the count right
  // if a pass ever adds a different number.
  history.resize(1000);
  return history;
}

const std::vector<Message>& history() {
  // Built on the first call and kept until the program ends, so every benchmark and every --peers
  // contender works on the same records.
  static const std::vector<Message> h = make_history();
  return h;
}

// Takes the size of one iteration's data and multiplies it by the iteration count, since the
// library wants the total for the whole run to work out bytes per second.
void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CodecJsonWrite(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = serde::to_json(history());
    // Each iteration writes the same text, so the size kept from the last one stands for all of
    // them.
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, size);
}

void BM_CodecJsonRead(benchmark::State& state) {
  // Written before the loop, so only the reading is timed.
  const std::string text = serde::to_json(history());
  for (auto _ : state) {
    auto back = serde::from_json<std::vector<Message>>(text);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
  }
  set_bytes(state, text.size());
}

void BM_CodecJsonReadDirect(benchmark::State& state) {
  const std::string text = serde::to_json(history());
  for (auto _ : state) {
    // The same text and the same record type as BM_CodecJsonRead, so the difference between the
    // two is the cost of going through the tree.
    auto back = serde::from_json_direct<std::vector<Message>>(text);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
  }
  set_bytes(state, text.size());
}

void BM_CodecJsonRoundTrip(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    // Both halves are inside the loop, so the time covers the write, the read and the release of
    // the text and the records.
    const std::string text = serde::to_json(history());
    auto back = serde::from_json<std::vector<Message>>(text);
    if (!back) state.SkipWithError("read failed");
    size = text.size();
    benchmark::DoNotOptimize(back);
  }
  set_bytes(state, size);
}

void BM_NlohmannJsonParse(benchmark::State& state) {
  const std::string text = serde::to_json(history());
  for (auto _ : state) {
    // Produces a plain value and no typed records. parse throws on malformed text, so there is no
    // result to test here.
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}

void BM_CodecMsgpackWrite(benchmark::State& state) {
  // The benchmark argument is the shape, so each registered Arg gives a run of its own. The two
  // shapes yield different byte counts and each run reports against its own, so compare the shapes
  // by time per iteration rather than by bytes per second.
  const auto shape = static_cast<serde::Shape>(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = serde::to_msgpack(history(), shape);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  set_bytes(state, size);
}

void BM_CodecMsgpackRead(benchmark::State& state) {
  const auto bytes = serde::to_msgpack(history(), static_cast<serde::Shape>(state.range(0)));
  for (auto _ : state) {
    auto back = serde::from_msgpack<std::vector<Message>>(bytes);
    if (!back) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
  }
  set_bytes(state, bytes.size());
}

// The same read through the value tree alone (as every MessagePack read went
// before records were read straight from the bytes).
void BM_CodecMsgpackReadThroughTree(benchmark::State& state) {
  const auto bytes = serde::to_msgpack(history(), static_cast<serde::Shape>(state.range(0)));
  for (auto _ : state) {
    auto tree = serde::parse_msgpack(bytes);
    if (!tree) state.SkipWithError("decode failed");
    // The tree belongs to this iteration and is not used after the read, so the reader may take
    // values out of it. A tree shared between iterations could not be read with may_consume set.
    serde::ReadContext ctx(serde::Source::MessagePack, /*may_consume=*/true);
    std::vector<Message> back;
    if (!serde::Codec<std::vector<Message>>::read(*tree, back, ctx)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(back);
  }
  set_bytes(state, bytes.size());
}

// The value tree alone, without any record.
void BM_MsgpackTreeOnly(benchmark::State& state) {
  const auto bytes = serde::to_msgpack(history(), static_cast<serde::Shape>(state.range(0)));
  for (auto _ : state) {
    auto tree = serde::parse_msgpack(bytes);
    if (!tree) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(tree);
  }
  set_bytes(state, bytes.size());
}

void BM_CodecMsgpackRoundTrip(benchmark::State& state) {
  const auto shape = static_cast<serde::Shape>(state.range(0));
  std::size_t size = 0;
  for (auto _ : state) {
    // The bytes are written afresh in each iteration, so this covers the write as well as the
    // read.
    const auto bytes = serde::to_msgpack(history(), shape);
    auto back = serde::from_msgpack<std::vector<Message>>(bytes);
    if (!back) state.SkipWithError("read failed");
    size = bytes.size();
    benchmark::DoNotOptimize(back);
  }
  set_bytes(state, size);
}

void BM_NlohmannMsgpackParse(benchmark::State& state) {
  const auto bytes = serde::to_msgpack(history(), static_cast<serde::Shape>(state.range(0)));
  for (auto _ : state) {
    auto value = nlohmann::json::from_msgpack(bytes);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, bytes.size());
}

void BM_ValueTreeJsonParse(benchmark::State& state) {
  const std::string text = serde::to_json(history());
  for (auto _ : state) {
    auto value = serde::parse_json(text);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, text.size());
}

void BM_RapidjsonDocumentParse(benchmark::State& state) {
  const std::string text = serde::to_json(history());
  for (auto _ : state) {
    // A new Document each time, so its allocator starts empty and both the allocation and the
    // release are part of the measured cost.
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state, text.size());
}

void BM_SimdjsonDomParse(benchmark::State& state) {
  // simdjson reads in wide blocks that may run past the end of the text, so it needs the spare
  // bytes that padded_string adds.
  const simdjson::padded_string text(serde::to_json(history()));
  // Kept outside the loop so that its buffers are reused. The parser owns the parsed document, and
  // an element is valid only until the next parse with the same parser.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    // get returns an error code in which success is zero, so a true condition means failure.
    if (parser.parse(text).get(doc)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state, text.size());
}

void BM_ValueTreeJsonWrite(benchmark::State& state) {
  // Parsed once, before the loop, so only the writing is timed. The result is dereferenced below
  // without a test, relying on the codec to read the text it has just written.
  const auto value = serde::parse_json(serde::to_json(history()));
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = serde::write_json(*value);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  set_bytes(state, size);
}

void BM_RapidjsonWrite(benchmark::State& state) {
  const std::string text = serde::to_json(history());
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  for (auto _ : state) {
    // The buffer is new in each iteration, so its growth is timed, as the building of a new string
    // is in BM_ValueTreeJsonWrite.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  // Counts the bytes of the text that was parsed, not those of the buffer written in the loop.
  set_bytes(state, text.size());
}

void BM_ValueTreeMsgpackParse(benchmark::State& state) {
  const auto bytes = serde::to_msgpack(history(), static_cast<serde::Shape>(state.range(0)));
  for (auto _ : state) {
    auto value = serde::parse_msgpack(std::span<const std::uint8_t>(bytes));
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, bytes.size());
}

void BM_MsgpuckCheck(benchmark::State& state) {
  const auto bytes = serde::to_msgpack(history(), static_cast<serde::Shape>(state.range(0)));
  for (auto _ : state) {
    // mp_check moves the cursor past the value it has checked, so the cursor must start again at
    // the first byte in each iteration.
    const char* cursor = reinterpret_cast<const char*>(bytes.data());
    // Returns zero when the bytes hold one complete, well-formed value. It builds nothing, so this
    // is the cost of the walk alone.
    const int bad = mp_check(&cursor, cursor + bytes.size());
    if (bad != 0) state.SkipWithError("check failed");
    benchmark::DoNotOptimize(cursor);
  }
  set_bytes(state, bytes.size());
}

void BM_ValueTreeMsgpackWrite(benchmark::State& state) {
  const auto value = serde::parse_msgpack(serde::to_msgpack(history(), static_cast<serde::Shape>(state.range(0))));
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = serde::write_msgpack(*value);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  set_bytes(state, size);
}

// Copies one MessagePack value from `in` to `out`, decoding and encoding each
// element: the peer's cost of writing the same tree out.
char* copy_msgpack(const char** in, char* out) {
  // The first byte gives the type without being consumed. Each case then moves *in past one whole
  // value and returns the new end of the output. Neither side is bounds-checked: the input must be
  // well formed and `out` must have room for the copy.
  switch (mp_typeof(**in)) {
    case MP_NIL: mp_decode_nil(in); return mp_encode_nil(out);
    case MP_BOOL: return mp_encode_bool(out, mp_decode_bool(in));
    case MP_UINT: return mp_encode_uint(out, mp_decode_uint(in));
    // MsgPuck keeps two integer kinds: mp_encode_int is for negative numbers, and the non-negative
    // ones go through the MP_UINT case.
    case MP_INT: return mp_encode_int(out, mp_decode_int(in));
    case MP_FLOAT: return mp_encode_float(out, mp_decode_float(in));
    case MP_DOUBLE: return mp_encode_double(out, mp_decode_double(in));
    case MP_STR: {
      std::uint32_t len = 0;
      // The returned pointer refers to the input itself, so the only copy of the text is the one
      // mp_encode_str makes.
      const char* text = mp_decode_str(in, &len);
      return mp_encode_str(out, text, len);
    }
    case MP_BIN: {
      std::uint32_t len = 0;
      const char* data = mp_decode_bin(in, &len);
      return mp_encode_bin(out, data, len);
    }
    case MP_ARRAY: {
      const std::uint32_t count = mp_decode_array(in);
      out = mp_encode_array(out, count);
      // Each call moves the input cursor and returns the next output position, so elements must be
      // copied in order. The recursion goes as deep as the values are nested.
      for (std::uint32_t i = 0; i < count; ++i) out = copy_msgpack(in, out);
      return out;
    }
    case MP_MAP: {
      const std::uint32_t count = mp_decode_map(in);
      out = mp_encode_map(out, count);
      // A map header counts pairs, while keys and values follow as separate values in turn: a map
      // of 3 entries takes 6 calls.
      for (std::uint32_t i = 0; i < 2 * count; ++i) out = copy_msgpack(in, out);
      return out;
    }
    // Any other type, such as an extension, is not decoded: mp_next steps over it, and the bytes
    // between the two positions are copied as they stand.
    default: {
      const char* start = *in;
      mp_next(in);
      const auto size = static_cast<std::size_t>(*in - start);
      std::memcpy(out, start, size);
      return out + size;
    }
  }
}

void BM_MsgpuckCopy(benchmark::State& state) {
  const auto bytes = serde::to_msgpack(history(), static_cast<serde::Shape>(state.range(0)));
  // copy_msgpack does not check for room, so the buffer must be large enough from the start.
  // MsgPuck encodes integers and lengths in their shortest form, so the copy should be no longer
  // than the input, and the doubled size plus 64 is ample. Unlike the output of
  // BM_ValueTreeMsgpackWrite, the buffer is reused, so its allocation is not timed.
  std::vector<char> buffer(bytes.size() * 2 + 64);
  for (auto _ : state) {
    const char* cursor = reinterpret_cast<const char*>(bytes.data());
    char* end = copy_msgpack(&cursor, buffer.data());
    benchmark::DoNotOptimize(end);
  }
  set_bytes(state, bytes.size());
}

// Argument: 0 named shape, 1 positional shape.
BENCHMARK(BM_ValueTreeJsonParse)->Unit(benchmark::kMicrosecond);
// Benchmarks run in the order they are registered, so each value-tree line in the report is
// followed by its peers.
BENCHMARK(BM_RapidjsonDocumentParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueTreeJsonWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidjsonWrite)->Unit(benchmark::kMicrosecond);
// Each Arg registers a separate run, which the function reads back as state.range(0).
BENCHMARK(BM_ValueTreeMsgpackParse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MsgpuckCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueTreeMsgpackWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MsgpuckCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecJsonWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecJsonRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecJsonReadDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecJsonRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannJsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecMsgpackWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecMsgpackRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecMsgpackReadThroughTree)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MsgpackTreeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecMsgpackRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannMsgpackParse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#if defined(CORVEXA_HAVE_MSGPACK_CXX)
// msgpack-cxx's zero-copy mode: every string and binary refers to the bytes.
bool refer_to_the_bytes(msgpack::type::object_type, std::size_t, void*) { return true; }
#endif

// The interleaved comparisons of --peers.
int run_peers() {
  using corvexa::bench::compare_interleaved;
  using corvexa::bench::Contender;
  const std::string text = serde::to_json(history());
  // Holds its own padded copy of the text, made here so that no contender's time includes the
  // copying.
  const simdjson::padded_string padded(text);
  simdjson::dom::parser simdjson_parser;
  std::printf("history: %zu bytes of JSON\n", text.size());
  // The contenders capture by reference, so the text, the padded copy and the parser must live
  // until this call returns.
  compare_interleaved("JSON text into a value tree / typed records",
                      {
                          Contender{"ours parse_json", [&] {
                                      auto value = serde::parse_json(text);
                                      benchmark::DoNotOptimize(value);
                                    }},
                          Contender{"ours from_json (typed records, through the tree)", [&] {
                                      auto back = serde::from_json<std::vector<Message>>(text);
                                      benchmark::DoNotOptimize(back);
                                    }},
                          Contender{"ours from_json_direct (typed records from the text)", [&] {
                                      auto back = serde::from_json_direct<std::vector<Message>>(text);
                                      benchmark::DoNotOptimize(back);
                                    }},
                          Contender{"RapidJSON Document", [&] {
                                      rapidjson::Document doc;
                                      doc.Parse(text.data(), text.size());
                                      benchmark::DoNotOptimize(doc);
                                    }},
                          Contender{"simdjson DOM, reused parser", [&] {
                                      simdjson::dom::element doc;
                                      // The parser lives outside the contender, so its buffers
                                      // stay allocated from one run to the next.
                                      auto error = simdjson_parser.parse(padded).get(doc);
                                      benchmark::DoNotOptimize(error);
                                      benchmark::DoNotOptimize(doc);
                                    }},
                      });
  // Goes through the shapes by number, 0 named and 1 positional, matching the benchmark arguments
  // above.
  for (int shape = 0; shape < 2; ++shape) {
    const auto bytes = serde::to_msgpack(history(), static_cast<serde::Shape>(shape));
    // Points into this pass's bytes, which the contenders below also use by reference, so they
    // must run before the pass ends.
    const char* data = reinterpret_cast<const char*>(bytes.data());
    std::printf("\nhistory: %zu bytes of MessagePack, %s shape\n", bytes.size(), shape ? "positional" : "named");
    // A vector rather than an inline list, because the msgpack-cxx contenders are added to it only
    // when that library is compiled in.
    std::vector<Contender> contenders{
        Contender{"ours parse_msgpack (tree)", [&] {
                    auto value = serde::parse_msgpack(std::span<const std::uint8_t>(bytes));
                    benchmark::DoNotOptimize(value);
                  }},
        Contender{"ours from_msgpack (typed records)", [&] {
                    auto back = serde::from_msgpack<std::vector<Message>>(bytes);
                    benchmark::DoNotOptimize(back);
                  }},
        Contender{"MsgPuck validating walk", [&] {
                    // Starts from `data` on each run, since mp_check moves the cursor.
                    const char* cursor = data;
                    benchmark::DoNotOptimize(mp_check(&cursor, data + bytes.size()));
                  }},
    };
#if defined(CORVEXA_HAVE_MSGPACK_CXX)
    contenders.push_back(Contender{"msgpack-cxx unpack", [&] {
                                     // The handle owns the memory of the unpacked objects, so each
                                     // run includes releasing it.
                                     msgpack::object_handle handle = msgpack::unpack(data, bytes.size());
                                     benchmark::DoNotOptimize(handle.get());
                                   }});
    contenders.push_back(Contender{"msgpack-cxx zero-copy unpack", [&] {
                                     // Strings and binaries in this result point into `bytes`
                                     // instead of being copied, so the handle must not outlive
                                     // them. It ends with each run, well before they do.
                                     msgpack::object_handle handle =
                                         msgpack::unpack(data, bytes.size(), refer_to_the_bytes);
                                     benchmark::DoNotOptimize(handle.get());
                                   }});
#endif
    compare_interleaved(shape ? "MessagePack (positional) into a tree / records"
                              : "MessagePack (named) into a tree / records",
                        contenders);
  }
  return 0;
}

}  // namespace

// Stands in place of BENCHMARK_MAIN, because --peers has to be able to select run_peers instead of
// the registered benchmarks.
int main(int argc, char** argv) { return corvexa::bench::peers_or_benchmarks(argc, argv, run_peers); }
