#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvexa::core {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits. Never
// fails; any thread may call it.
std::string sha256_hex(std::string_view bytes);

// A SHA-256 digest fed piece by piece, for inputs made of several parts that
// need not be joined first. One object per digest, used by one thread.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lower-case hexadecimal
  // digits; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvexa::core
