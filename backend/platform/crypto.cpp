#include "platform/crypto.h"

#include <array>
#include <atomic>
#include <stdexcept>

#include <sodium.h>

namespace vextora::crypto {
namespace {

void ensure_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
        return true;
    }();
    (void)ready;
}

constexpr char kHex[] = "0123456789abcdef";

// The cost of new hashes; set once by tests before their threads start, read by every hash.
std::atomic<unsigned long long> hash_passes{crypto_pwhash_OPSLIMIT_INTERACTIVE};
std::atomic<size_t> hash_memory{crypto_pwhash_MEMLIMIT_INTERACTIVE};

}  // namespace

PasswordHashCost interactive_password_cost() {
    return PasswordHashCost{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHashCost minimum_password_cost() { return PasswordHashCost{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

void set_password_hash_cost(PasswordHashCost cost) {
    hash_passes = cost.passes;
    hash_memory = cost.memory_bytes;
}

std::string sha256_hex(std::string_view bytes) {
    ensure_sodium();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    std::string out;
    out.reserve(digest.size() * 2);
    for (const unsigned char b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

std::string random_uuid4() {
    ensure_sodium();
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out;
}

std::string random_token(size_t bytes) {
    ensure_sodium();
    std::string random(bytes, '\0');
    randombytes_buf(random.data(), random.size());
    std::string out;
    out.reserve(bytes * 2);
    for (const char c : random) {
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    sodium_memzero(random.data(), random.size());
    return out;
}

bool same_secret(std::string_view a, std::string_view b) {
    ensure_sodium();
    // The lengths are no secret (every token of ours has one length); the contents are compared
    // in a time that does not depend on where they first differ.
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(std::string_view password) {
    ensure_sodium();
    std::array<char, crypto_pwhash_STRBYTES> text{};
    if (crypto_pwhash_str(text.data(), password.data(), password.size(), hash_passes.load(), hash_memory.load()) != 0) {
        throw std::runtime_error("password hashing ran out of memory");
    }
    return std::string(text.data());
}

bool is_password_hash(std::string_view stored) {
    return stored.starts_with("$argon2");
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
    ensure_sodium();
    // libsodium reads the hash as a C string: one with a NUL inside cannot be ours.
    if (stored_hash.find('\0') != std::string_view::npos) return false;
    const std::string hash(stored_hash);
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace vextora::crypto
