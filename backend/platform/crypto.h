// Hashing and randomness from libsodium: SHA-256 text hashes and random UUIDs.
// libsodium is initialised on first use; every function is safe to call from several threads.
#pragma once

#include <string>
#include <string_view>

namespace vextora::crypto {

// SHA-256 of the bytes, as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// A random UUID version 4 in its 36-character lower-case text form.
std::string random_uuid4();

}  // namespace vextora::crypto
