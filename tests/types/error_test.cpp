#include "types/error.h"

#include "core/time.h"
#include "core/uuid.h"
#include "types/error_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace corvexa::types {
namespace {

using Kind = CorvexaError::Kind;

struct KindCase {
  std::function<CorvexaError()> make;
  Kind kind;
  std::string_view name;
  std::string_view display;
  std::string_view debug;
};

// One case per kind, in declaration order.
const KindCase kKindCases[] = {
    {[] { return CorvexaError::radur_not_found("a1"); }, Kind::RadurNotFound, "RadurNotFound",
     "Radur not found: a1", R"(RadurNotFound("a1"))"},
    {[] { return CorvexaError::radur_already_exists("a1"); }, Kind::RadurAlreadyExists,
     "RadurAlreadyExists", "Radur already exists: a1", R"(RadurAlreadyExists("a1"))"},
    {[] { return CorvexaError::capability_denied("shell"); }, Kind::CapabilityDenied,
     "CapabilityDenied", "Capability denied: shell", R"(CapabilityDenied("shell"))"},
    {[] { return CorvexaError::quota_exceeded("tokens"); }, Kind::QuotaExceeded, "QuotaExceeded",
     "Resource quota exceeded: tokens", R"(QuotaExceeded("tokens"))"},
    {[] { return CorvexaError::invalid_state("", ""); }, Kind::InvalidState, "InvalidState",
     "Radur is in invalid state '' for operation ''",
     R"(InvalidState { current: "", operation: "" })"},
    {[] { return CorvexaError::session_not_found("s1"); }, Kind::SessionNotFound,
     "SessionNotFound", "Session not found: s1", R"(SessionNotFound("s1"))"},
    {[] { return CorvexaError::resource_not_found("agent", "a1"); }, Kind::ResourceNotFound,
     "ResourceNotFound", "agent 'a1' not found", R"(ResourceNotFound { kind: "agent", id: "a1" })"},
    {[] { return CorvexaError::memory_msg("default workspace missing"); }, Kind::Memory, "Memory",
     "Memory error: default workspace missing",
     R"(Memory { message: "default workspace missing", source: None })"},
    {[] { return CorvexaError::tool_execution("shell", "boom"); }, Kind::ToolExecution,
     "ToolExecution", "Tool execution failed: shell \u2014 boom",
     R"(ToolExecution { tool_id: "shell", reason: "boom", source: None })"},
    {[] { return CorvexaError::llm_driver("rate limited"); }, Kind::LlmDriver, "LlmDriver",
     "LLM driver error: rate limited", R"(LlmDriver { message: "rate limited", source: None })"},
    {[] { return CorvexaError::config("bad port"); }, Kind::Config, "Config",
     "Configuration error: bad port", R"(Config("bad port"))"},
    {[] { return CorvexaError::manifest_parse("line 3"); }, Kind::ManifestParse, "ManifestParse",
     "Manifest parsing error: line 3", R"(ManifestParse("line 3"))"},
    {[] { return CorvexaError::sandbox("trap"); }, Kind::Sandbox, "Sandbox",
     "WASM sandbox error: trap", R"(Sandbox("trap"))"},
    {[] { return CorvexaError::network("reset"); }, Kind::Network, "Network",
     "Network error: reset", R"(Network { message: "reset", source: None })"},
    {[] { return CorvexaError::serialization("bad blob", nullptr); }, Kind::Serialization,
     "Serialization", "Serialization error: bad blob",
     R"(Serialization { message: "bad blob", source: None })"},
    {[] { return CorvexaError::max_iterations_exceeded(50); }, Kind::MaxIterationsExceeded,
     "MaxIterationsExceeded", "Max iterations exceeded: 50", "MaxIterationsExceeded(50)"},
    {[] { return CorvexaError::shutting_down(); }, Kind::ShuttingDown, "ShuttingDown",
     "Shutdown in progress", "ShuttingDown"},
    {[] { return CorvexaError::boot_failed("no db"); }, Kind::BootFailed, "BootFailed",
     "Boot failed: no db", R"(BootFailed("no db"))"},
    {[] { return CorvexaError::io(std::make_error_code(std::errc::no_such_file_or_directory)); },
     Kind::Io, "Io", "IO error: No such file or directory",
     R"(Io(ErrorCode { category: "generic", value: 2, message: "No such file or directory" }))"},
    {[] { return CorvexaError::internal("bug"); }, Kind::Internal, "Internal",
     "Internal error: bug", R"(Internal("bug"))"},
    {[] { return CorvexaError::auth_denied("token"); }, Kind::AuthDenied, "AuthDenied",
     "Auth denied: token", R"(AuthDenied("token"))"},
    {[] { return CorvexaError::metering_error("ledger"); }, Kind::MeteringError, "MeteringError",
     "Metering error: ledger", R"(MeteringError("ledger"))"},
    {[] { return CorvexaError::invalid_input("name"); }, Kind::InvalidInput, "InvalidInput",
     "Invalid input: name", R"(InvalidInput("name"))"},
    {[] { return CorvexaError::conflict("x"); }, Kind::Conflict, "Conflict", "x",
     R"(Conflict("x"))"},
    {[] { return CorvexaError::unavailable("Prompt store"); }, Kind::Unavailable, "Unavailable",
     "Prompt store not available", R"(Unavailable("Prompt store"))"},
    {[] { return CorvexaError::repeated_tool_failures(3, 5); }, Kind::RepeatedToolFailures,
     "RepeatedToolFailures", "Repeated tool failures: 3 consecutive iterations with 5 errors",
     "RepeatedToolFailures { iterations: 3, error_count: 5 }"},
    {[] { return CorvexaError::content_filtered("unsafe"); }, Kind::ContentFiltered,
     "ContentFiltered", "Content filtered by provider: unsafe",
     R"(ContentFiltered { message: "unsafe" })"},
};

TEST(CorvexaError, EveryKindHasItsTextNameAndRendering) {
  int index = 0;
  for (const auto& c : kKindCases) {
    SCOPED_TRACE(c.name);
    const CorvexaError error = c.make();
    EXPECT_EQ(static_cast<int>(error.kind()), index++);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.kind_name(), c.name);
    EXPECT_EQ(error.display(), c.display);
    EXPECT_EQ(error.debug(), c.debug);
    // Only Io answers a source when nothing was stored.
    EXPECT_EQ(error.source() != nullptr, c.kind == Kind::Io);
  }
  EXPECT_EQ(index, 27);
}

TEST(CorvexaError, NamedAccessorsReadTheTextsEachKindKeeps) {
  const CorvexaError state = CorvexaError::invalid_state("Running", "resume");
  EXPECT_EQ(state.current_state(), "Running");
  EXPECT_EQ(state.operation(), "resume");
  const CorvexaError missing = CorvexaError::resource_not_found("agent", "a1");
  EXPECT_EQ(missing.resource_kind(), "agent");
  EXPECT_EQ(missing.resource_id(), "a1");
  const CorvexaError tool = CorvexaError::tool_execution("shell_exec", "exit 1");
  EXPECT_EQ(tool.tool_id(), "shell_exec");
  EXPECT_EQ(tool.reason(), "exit 1");
  EXPECT_EQ(CorvexaError::llm_driver("down").message(), "down");
  EXPECT_EQ(CorvexaError::capability_denied("x").reason(), "");
}

TEST(CorvexaError, MemoryKeepsTheWrappedErrorAsSourceAndItsTextAsMessage) {
  const CorvexaError error = CorvexaError::memory(CorvexaError::radur_not_found("a1"));
  EXPECT_EQ(error.display(), "Memory error: Radur not found: a1");
  EXPECT_EQ(error.text(), "Radur not found: a1");
  EXPECT_EQ(error.message(), "Radur not found: a1");
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->display(), "Radur not found: a1");
  EXPECT_EQ(error.source()->source(), nullptr);
  const auto* inner = error.source()->as<CorvexaError>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->kind(), Kind::RadurNotFound);
  EXPECT_EQ(error.source()->as<std::error_code>(), nullptr);
  EXPECT_EQ(error.debug(), R"(Memory { message: "Radur not found: a1", source: RadurNotFound("a1") })");
}

TEST(CorvexaError, SourceChainsFollowNestedErrors) {
  const CorvexaError error = CorvexaError::memory(
      CorvexaError::memory(std::make_error_code(std::errc::permission_denied)));
  EXPECT_EQ(error.display(), "Memory error: Memory error: Permission denied");
  const ErrorSource* middle = error.source();
  ASSERT_NE(middle, nullptr);
  const ErrorSource* innermost = middle->source();
  ASSERT_NE(innermost, nullptr);
  EXPECT_EQ(innermost->display(), "Permission denied");
  EXPECT_EQ(*innermost->as<std::error_code>(), std::errc::permission_denied);
  EXPECT_EQ(innermost->source(), nullptr);
}

TEST(CorvexaError, GenericConstructorsTakeAnyErrorWithADisplayText) {
  const auto overflow = int_cast<std::uint32_t>(std::int64_t{-1});
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(CorvexaError::memory(overflow.error()).display(),
            "Memory error: out of range integral type conversion attempted");
  EXPECT_EQ(int_cast<std::uint8_t>(255).value(), 255);

  EXPECT_EQ(CorvexaError::memory(core::Uuid::parse("nope").error()).display(),
            "Memory error: invalid UUID: found 4 characters, expected 32, 36, 38 or 45");

  const CorvexaError time = CorvexaError::serialization(core::parse_rfc3339("2025").error());
  EXPECT_EQ(time.display(), "Serialization error: premature end of input");
  EXPECT_EQ(time.debug(), R"(Serialization { message: "premature end of input", source: "premature end of input" })");

  const CorvexaError thrown = CorvexaError::memory(std::runtime_error("pool \"closed\""));
  EXPECT_EQ(thrown.display(), "Memory error: pool \"closed\"");
  EXPECT_EQ(thrown.source()->debug(), R"(Exception("pool \"closed\""))");
}

TEST(CorvexaError, IoAnswersItsErrorCode) {
  const auto code = std::make_error_code(std::errc::no_space_on_device);
  const CorvexaError error = CorvexaError::io(code);
  EXPECT_EQ(error.io_error(), code);
  EXPECT_EQ(error.source()->display(), code.message());
  EXPECT_EQ(CorvexaError::config("x").io_error(), std::nullopt);
}

TEST(CorvexaError, JsonErrorsConvertToSerialization) {
  const auto fail = []() -> std::expected<int, CorvexaError> {
    try {
      return nlohmann::json::parse("{").get<int>();
    } catch (const nlohmann::json::parse_error& e) {
      return std::unexpected(e);
    }
  };
  const auto result = fail();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), Kind::Serialization);
  EXPECT_EQ(result.error().display(), std::string("Serialization error: ") +
                                          result.error().source()->as<nlohmann::json::parse_error>()->what());
  EXPECT_FALSE((std::is_convertible_v<std::runtime_error, CorvexaError>));
}

TEST(CorvexaError, MovesToAnotherThreadWithItsSource) {
  static_assert(std::is_nothrow_move_constructible_v<CorvexaError>);
  CorvexaError error = CorvexaError::tool_execution(
      "shell", "exit 1", make_source(std::make_error_code(std::errc::broken_pipe)));
  std::string seen;
  std::thread([moved = std::move(error), &seen] { seen = moved.source()->display(); }).join();
  EXPECT_EQ(seen, std::make_error_code(std::errc::broken_pipe).message());
}

TEST(CorvexaError, DiagnosticRenderingEscapesTexts) {
  EXPECT_EQ(CorvexaError::invalid_input("a\"b\\c\nd\x01").debug(),
            R"(InvalidInput("a\"b\\c\nd\u{1}"))");
}

TEST(IntegrationError, DisplaysEachKind) {
  EXPECT_EQ(IntegrationError::catalog_entry_not_found("github").display(),
            "MCP catalog entry not found: github");
  EXPECT_EQ(IntegrationError::server_not_configured("fs").display(), "MCP server not configured: fs");
  EXPECT_EQ(IntegrationError::credential_not_found("GH_TOKEN").display(),
            "Credential not found: GH_TOKEN");
  EXPECT_EQ(IntegrationError::server_already_configured("fs").display(),
            "MCP server already configured: fs");
  EXPECT_EQ(IntegrationError::vault("locked").display(), "Vault error: locked");
  EXPECT_EQ(IntegrationError::install_failed("no network").display(), "Install failed: no network");
}

}  // namespace
}  // namespace corvexa::types
