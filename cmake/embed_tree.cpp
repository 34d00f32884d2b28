// Build-time tool: turns the regular files of one directory tree into a C++
// source that defines an accessor returning them as an
// corvexa::api::dashboard::EmbeddedTree.
//
//   embed_tree <directory> <output.cpp> <accessor name>
//
// The bytes of all files go into one string literal (g++ compiles a long
// literal far faster than a brace list of numbers), followed by an index of
// (relative path, offset, size) rows sorted by path. A missing directory gives
// an empty tree. The output is rewritten only when its text changes, so an
// unchanged tree never recompiles, and it is the same on every machine for the
// same files (paths relative, order sorted, no time stamps).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Output characters of the blob per source line, roughly.
constexpr std::size_t kLineWidth = 160;

struct File {
  std::string path;  // relative, "/"-separated
  std::string bytes;
};

std::vector<File> read_tree(const fs::path& root) {
  std::vector<File> files;
  std::error_code error;
  if (!fs::is_directory(root, error)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + it->path().string());
    File file;
    file.path = fs::relative(it->path(), root).generic_string();
    file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  return files;
}

// One byte inside a string literal. Octal escapes always take three digits,
// so a following digit is never read as part of them; "?" is escaped so that
// no trigraph can form.
void put_byte(std::string& out, unsigned char c) {
  if (c == '"' || c == '\\' || c == '?') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
  } else if (c == '\n') {
    out += "\\n";
  } else {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  }
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) put_byte(out, c);
  return out + "\"";
}

std::string render(const std::vector<File>& files, const std::string& accessor) {
  std::string out;
  out += "// Generated at build time by embed_tree; not edited by hand.\n";
  out += "#include <array>\n\n#include \"api/dashboard/embedded_tree.h\"\n\n";
  out += "namespace corvexa::api::dashboard {\n\nnamespace {\n\n";
  out += "constexpr char kBlob[] =\n    \"";
  std::size_t line = 0;
  for (const File& file : files) {
    for (unsigned char c : file.bytes) {
      const std::size_t before = out.size();
      put_byte(out, c);
      line += out.size() - before;
      if (line >= kLineWidth || c == '\n') {
        out += "\"\n    \"";
        line = 0;
      }
    }
  }
  out += "\";\n\n";
  out += "constexpr std::array<EmbeddedFile, " + std::to_string(files.size()) + "> kFiles{{\n";
  std::size_t offset = 0;
  for (const File& file : files) {
    out += "    {" + quoted(file.path) + ", " + std::to_string(offset) + "u, " + std::to_string(file.bytes.size()) +
           "u},\n";
    offset += file.bytes.size();
  }
  out += "}};\n\n}  // namespace\n\n";
  out += "const EmbeddedTree& " + accessor + "() {\n";
  out += "  static const EmbeddedTree tree(kFiles, std::string_view(kBlob, sizeof kBlob - 1));\n";
  out += "  return tree;\n}\n\n}  // namespace corvexa::api::dashboard\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_tree <directory> <output.cpp> <accessor name>\n";
    return 2;
  }
  try {
    const std::vector<File> files = read_tree(argv[1]);
    const std::string text = render(files, argv[3]);
    std::ifstream old(argv[2], std::ios::binary);
    const std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (previous != text) {
      std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    }
    std::cout << "embed_tree: " << files.size() << " files from " << argv[1] << "\n";
  } catch (const std::exception& error) {
    std::cerr << "embed_tree: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
