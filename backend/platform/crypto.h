// Hashing and randomness from libsodium: SHA-256 text hashes, random UUIDs and salted
// password hashes (Argon2id). libsodium is initialised on first use; every function is safe
// to call from several threads.
#pragma once

#include <string>
#include <string_view>

namespace vextora::crypto {

// SHA-256 of the bytes, as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// A random UUID version 4 in its 36-character lower-case text form.
std::string random_uuid4();

// `bytes` random bytes from the system's secure source, as 2 * bytes lower-case hexadecimal
// characters: session ids and other secrets that are handed out once.
std::string random_token(size_t bytes);

// True when the two texts are equal, compared in constant time for texts of one length, so that
// the time of a refusal tells nothing of how much of a guessed token was right.
bool same_secret(std::string_view a, std::string_view b);

// The cost of a new password hash: passes over a block of memory.
struct PasswordHashCost {
    unsigned long long passes = 0;
    size_t memory_bytes = 0;
};

// libsodium's interactive limits (2 passes over 64 MiB): about 0.13 s on a small machine, so a
// sign-in stays well under a third of a second. What the program uses.
PasswordHashCost interactive_password_cost();

// The lowest cost libsodium allows (one pass over 8 KiB): for tests only.
PasswordHashCost minimum_password_cost();

// Changes the cost of the hashes made from now on, for the whole process. For tests, which make
// many accounts; a hash records its cost, so checking a password never depends on this.
void set_password_hash_cost(PasswordHashCost cost);

// The salted one-way hash of a password in libsodium's text form, which carries the scheme,
// the limits, the salt and the digest: "$argon2id$v=19$m=65536,t=2,p=1$<salt>$<digest>".
// Throws std::runtime_error when the memory cannot be had.
std::string hash_password(std::string_view password);

// True when the stored value has the text form of an Argon2 hash (it starts with "$argon2");
// any other value is a plain password from an older database.
bool is_password_hash(std::string_view stored);

// True when the password matches the hash; false for a wrong password and for a value that
// is not a well-formed hash. Takes as long as hashing does.
bool verify_password(std::string_view stored_hash, std::string_view password);

}  // namespace vextora::crypto
