#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Randomness for secrets: session ids, keys, nonces, tokens. Everything here
// draws from OpenSSL's generator (seeded from the kernel), never from a
// general-purpose engine such as std::mt19937. Safe to call from any thread.
namespace corvexa::core {

// Fills `out` with random bytes. When OpenSSL's generator fails (it cannot be
// seeded), the kernel's getrandom is asked instead; when that fails too the
// process stops: no code here may go on with guessable secrets.
void fill_random(std::span<std::uint8_t> out);

// `count` random bytes.
std::string random_bytes(std::size_t count);

// A token of `bytes` random bytes as lower-case hexadecimal (twice as many
// characters), for session ids, nonces and keys that travel as text.
std::string random_token(std::size_t bytes = 32);

}  // namespace corvexa::core
