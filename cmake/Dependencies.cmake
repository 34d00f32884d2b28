# Every dependency is a Debian package installed by scripts/install-deps.sh.

find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
find_package(SQLite3 REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)
find_package(CLI11 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(YAML_CPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The desktop shell: the window and its web view, and the tray item.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# The global shortcuts are grabbed on the X display.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

if(CORVEXA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # The desktop test presses the global shortcuts through the X server.
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
endif()
if(CORVEXA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # Peer libraries the benchmarks time beside our own code; never linked into
  # the product.
  find_package(simdjson REQUIRED)
  find_package(RapidJSON REQUIRED)
endif()
