// Paths under "/dashboard/" from outside: every answer is a file of the
// dashboard folder or of the compiled tree, the shell, a 400 exactly for the
// paths the check refuses, or a 404; nothing beside the folder is ever read.

#include <array>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "api/dashboard/dashboard_files.h"
#include "api/routes/system/dashboard_routes.h"
#include "api/server/api_files.h"
#include "fuzz_check.h"

namespace {

using corvexa::api::dashboard::EmbeddedFile;
using corvexa::api::dashboard::EmbeddedTree;

constexpr std::string_view kSecret = "outside the dashboard folder";
constexpr std::string_view kBlob = "<p>Radur Ostrel</p>app();";
constexpr std::array<EmbeddedFile, 2> kFiles{{{"assets/app.js", 19, 6}, {"index.html", 0, 19}}};
const EmbeddedTree kTree(kFiles, kBlob);

// A home with a dashboard folder holding one file, and a file beside it that
// must never be served; removed when the program ends.
struct Home {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("dashboard-fuzz-" + std::to_string(::getpid()));
  Home() {
    std::filesystem::create_directories(dir / "dashboard" / "assets");
    std::ofstream(dir / "dashboard" / "assets" / "disk.css") << "disk{}";
    std::ofstream(dir / "secret") << kSecret;
    std::error_code exists;
    std::filesystem::create_symlink(dir / "secret", dir / "dashboard" / "secret-link", exists);
  }
  ~Home() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const std::filesystem::path& home() {
  static const Home home;
  return home.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvexa::api;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const HttpResponse out = routes::system::react_asset({kTree, home()}, raw);
  const bool valid = dashboard::is_valid_asset_path(percent_decode(raw));
  FUZZ_CHECK((out.status == 400) == !valid);
  FUZZ_CHECK(out.status == 200 || out.status == 400 || out.status == 404);
  FUZZ_CHECK(out.body.find(kSecret) == std::string::npos);
  if (out.status == 200) {
    FUZZ_CHECK(out.body == "<p>Radur Ostrel</p>" || out.body == "app();" || out.body == "disk{}");
  }
  return 0;
}
