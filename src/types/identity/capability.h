#pragma once

// Capability grants and the one pattern matcher behind every permission
// check of the system (tool names, paths, hosts, memory scopes).
//
// Matching is byte for byte: case-sensitive, no Unicode normalisation. The
// only wildcards are "*" and, as a whole path or dotted segment, "**"; there
// is no escape character. Everything here is pure and safe from any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvexa::types {

// One grant held by an agent, or one capability asked for. In a held grant a
// text payload is a pattern for glob_matches; in a requirement it is the
// concrete value asked for. A plain value.
class Capability {
 public:
  // In declaration order.
  enum class Kind : std::uint8_t {
    FileRead,      // text: file path
    FileWrite,     // text: file path
    NetConnect,    // text: host
    NetListen,     // 16-bit port
    ToolInvoke,    // text: tool name
    ToolAll,       // every tool invocation
    LlmQuery,      // text
    LlmMaxTokens,  // 64-bit token count
    RadurSpawn,
    RadurMessage,  // text: agent
    RadurKill,     // text: agent
    MemoryRead,    // text: memory scope
    MemoryWrite,   // text: memory scope
    ShellExec,     // text: command
    EnvRead,       // text: environment variable name
    KtwDiscover,
    KtwConnect,  // text
    KtwAdvertise,
    EconSpend,  // 64-bit floating-point amount
    EconEarn,
    EconTransfer,  // text
  };

  // What a kind carries.
  enum class PayloadKind : std::uint8_t { None, Text, Port, Count, Amount };

  // A capability of a kind without payload (ToolAll, RadurSpawn, KtwDiscover,
  // KtwAdvertise, EconEarn). Precondition: `kind` carries none.
  static Capability of(Kind kind);
  // A capability of a kind with a text payload. Precondition: `kind` carries text.
  static Capability with_text(Kind kind, std::string text);

  static Capability file_read(std::string path) { return with_text(Kind::FileRead, std::move(path)); }
  static Capability file_write(std::string path) { return with_text(Kind::FileWrite, std::move(path)); }
  static Capability net_connect(std::string host) { return with_text(Kind::NetConnect, std::move(host)); }
  static Capability net_listen(std::uint16_t port) { return Capability(Kind::NetListen, std::uint64_t{port}); }
  static Capability tool_invoke(std::string tool) { return with_text(Kind::ToolInvoke, std::move(tool)); }
  static Capability tool_all() { return of(Kind::ToolAll); }
  static Capability llm_query(std::string text) { return with_text(Kind::LlmQuery, std::move(text)); }
  static Capability llm_max_tokens(std::uint64_t tokens) { return Capability(Kind::LlmMaxTokens, tokens); }
  static Capability radur_spawn() { return of(Kind::RadurSpawn); }
  static Capability radur_message(std::string agent) { return with_text(Kind::RadurMessage, std::move(agent)); }
  static Capability radur_kill(std::string agent) { return with_text(Kind::RadurKill, std::move(agent)); }
  static Capability memory_read(std::string scope) { return with_text(Kind::MemoryRead, std::move(scope)); }
  static Capability memory_write(std::string scope) { return with_text(Kind::MemoryWrite, std::move(scope)); }
  static Capability shell_exec(std::string command) { return with_text(Kind::ShellExec, std::move(command)); }
  static Capability env_read(std::string name) { return with_text(Kind::EnvRead, std::move(name)); }
  static Capability ktw_discover() { return of(Kind::KtwDiscover); }
  static Capability ktw_connect(std::string text) { return with_text(Kind::KtwConnect, std::move(text)); }
  static Capability ktw_advertise() { return of(Kind::KtwAdvertise); }
  static Capability econ_spend(double amount) { return Capability(Kind::EconSpend, amount); }
  static Capability econ_earn() { return of(Kind::EconEarn); }
  static Capability econ_transfer(std::string text) { return with_text(Kind::EconTransfer, std::move(text)); }

  Kind kind() const { return kind_; }
  // The text payload; empty for kinds without one.
  std::string_view text() const;
  // The port of NetListen, the count of LlmMaxTokens; 0 for other kinds.
  std::uint64_t number() const;
  // The amount of EconSpend; 0 for other kinds.
  double amount() const;

  // The text form: the kind name alone, or the kind name with the payload in
  // parentheses: a text quoted with backslash escapes, a number in decimal,
  // an amount with at least one fraction digit. Such as RadurSpawn,
  // ToolInvoke("shell_exec"), NetListen(8080), EconSpend(2.0).
  std::string to_string() const;

  friend bool operator==(const Capability&, const Capability&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string, std::uint64_t, double>;
  // Builds the payload in place from one of its alternatives.
  template <class P>
  Capability(Kind kind, P&& payload) : kind_(kind), payload_(std::forward<P>(payload)) {}

  Kind kind_;
  Payload payload_;
};

// The name of a kind, as WASM skill declarations write it ("FileRead", ...).
std::string_view kind_name(Capability::Kind kind);
// What a kind carries.
Capability::PayloadKind payload_kind(Capability::Kind kind);

// Whether `value` matches `pattern`. In order: a pattern of exactly "*"
// matches everything, and identical texts match; then a value with a "." or
// ".." piece between slashes or backslashes never matches. A pattern with a
// slash or backslash is matched segment by segment (path mode); a pattern
// with a "." against a value with a "." is matched by dotted segments; any
// other pattern is matched as one whole text, where "*" also spans "/" and
// ".". Never fails; allocates nothing in whole-text mode.
bool glob_matches(std::string_view pattern, std::string_view value);

// The segment matcher of path and dotted modes: "**" stands for zero or more
// whole segments, "*" for exactly one; other segments match identically or by
// glob_matches_simple (never a value segment holding "/"). Resumes only after
// the latest "**", so a run of them costs no more than one and the work is
// bounded by |pattern| * |value| segment comparisons, never exponential.
bool glob_match_segments(std::span<const std::string_view> pattern, std::span<const std::string_view> value);

// The whole-text matcher, with "*" standing for any run of bytes. A pattern
// without "*" answers no (equal texts are settled by the callers). The value
// must begin with the text before the first star and end with the text after
// the last, without the two overlapping; texts between star runs must occur
// in order in between.
bool glob_matches_simple(std::string_view pattern, std::string_view value);

// Whether the held grant `granted` covers `required`: same kind and a
// matching pattern (text kinds), the same port (NetListen), a count or amount
// at least the required one (LlmMaxTokens, EconSpend; NaN never covers), or
// just the same kind (no payload). Across kinds only ToolAll covers anything:
// every ToolInvoke.
bool capability_matches(const Capability& granted, const Capability& required);

// Whether every value the child's pattern matches is matched by the parent's
// pattern: the two are compared as patterns, never the child's as a value. A
// parent "*" segment covers one child segment (a literal or "*"), never a
// child "**"; a parent "**" covers any run; a whole-text parent (no
// separator, no ".") covers a child whose text it matches with the child's
// stars taken as text. Sound rather than complete: when unsure (patterns of
// different modes), the answer is no.
bool glob_covers(std::string_view parent, std::string_view child);

// Whether the parent's grant covers a grant the child asks for: the table of
// capability_matches, with text payloads compared by glob_covers.
bool capability_covers(const Capability& parent, const Capability& child);

// Succeeds when each of the child's grants is covered (capability_covers) by
// some grant of the parent; otherwise fails with "Privilege escalation
// denied: child requests <grant> but parent does not have a matching grant",
// naming the first uncovered child grant in its text form.
std::expected<void, std::string> validate_capability_inheritance(std::span<const Capability> parent,
                                                                 std::span<const Capability> child);

// Whether a memory-read or memory-write scope reaches the agent's own memory:
// "*", "self.*", or any scope pattern that matches "proactive".
bool scope_covers_own_memory(std::string_view scope);

}  // namespace corvexa::types
