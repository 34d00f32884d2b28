/*
 * Writes a starter catalogue file for one gateway provider into a home folder that lacks it. The
 * text is assembled from a provider table and two model tables; the seeding function then checks
 * the path, creates the folder and writes the text, in that order. A file already present counts
 * as success, so the call can be repeated.
 */
#include "runtime/catalog/provider_seed.h"

#include <system_error>

#include "core/fs.h"
#include "core/log.h"

namespace corvexa::runtime::catalog {

namespace fs = std::filesystem;

namespace {

// One of the gateway's starter models; prices are unknown until the
// gateway's own list is fetched.
std::string starter_model(std::string_view id, std::string_view display_name) {
  // Ends in a newline, so the extra newline the caller adds leaves a blank line between tables.
  // Both arguments go between the quotes unescaped and so must hold no quote or backslash.
  return "[[models]]\n"
         "id = \"" + std::string(id) + "\"\n"
         "display_name = \"" + std::string(display_name) + "\"\n"
         "tier = \"fast\"\n"
         "context_window = 131072\n"
         "max_output_tokens = 16384\n"
         "input_cost_per_m = 0.0\n"
         "output_cost_per_m = 0.0\n"
         "currency = \"RUB\"\n"
         "pricing_known = false\n"
         "supports_tools = true\n"
         "supports_vision = true\n"
         "supports_streaming = true\n";
}

}  // namespace

std::string_view ostrel_provider_file_text() {
  // Built on the first call and kept until the process ends, which keeps the returned view valid.
  static const std::string text = "# Ostrel AI — https://ostrel.ai (OpenAI-compatible endpoint)\n"
                                  "[provider]\n"
                                  "id = \"ostrel\"\n"
                                  "display_name = \"Ostrel AI\"\n"
                                  "api_key_env = \"OSTREL_API_KEY\"\n"
                                  "base_url = \"https://api.ostrel.ai/v1\"\n"
                                  "key_required = true\n"
                                  "discover_models = true\n"
                                  "\n" +
                                  starter_model("Qwen3.8-Flash", "Qwen3.8 Flash") + "\n" +
                                  starter_model("GLM-5.3-Flash", "GLM 5.3 Flash");
  return text;
}

std::expected<void, std::string> seed_ostrel_provider(const fs::path& home) {
  const fs::path dir = home / "providers";
  const fs::path file = dir / "ostrel.toml";
  std::error_code ec;
  // Anything at the path (an edited file, even a folder) belongs to the
  // operator.
  (void)fs::symlink_status(file, ec);
  // No error means an entry was found. The link itself is examined, so a dangling link also counts
  // as present.
  if (!ec) return {};
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  if (auto written = core::atomic_write(file, ostrel_provider_file_text()); !written) {
    return std::unexpected(written.error().display());
  }
  core::log::event(core::log::Level::Info, "Seeded the Ostrel provider catalog", {{"path", file.string()}});
  return {};
}

}  // namespace corvexa::runtime::catalog
