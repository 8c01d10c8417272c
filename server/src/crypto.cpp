/*
 * Wraps libsodium for tokens, digests and passwords. Random bytes become base64url tokens or
 * six-digit codes, SHA-256 digests come out as hex or base64url, HMAC-SHA-256 as hex, and
 * passwords become argon2id strings that carry their own salt and parameters. init must succeed
 * before the others, since libsodium needs sodium_init first.
 */
#include "crypto.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace velmora::crypto {

// OWASP's argon2id floor (19 MiB, 2 passes): strong enough for passwords of
// at least 8 characters, cheap enough that a burst of sign-ins on a small
// machine does not run it out of memory.
constexpr unsigned long long kPwOps = 2;
// 19 MiB is 19,922,944 bytes.
constexpr size_t kPwMem = size_t{19} * 1024 * 1024;

bool init() { return sodium_init() >= 0; }

std::string b64url(std::string_view bytes) {
  // The length includes the trailing NUL, so out.data() reads as a C string: 32 bytes give 43
  // characters plus NUL.
  std::vector<char> out(
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(out.data());
}

bool b64url_decode(std::string_view text, std::string& out) {
  // Decoding never yields more than three quarters of the input, plus slack: 43 characters get a
  // 35-byte buffer for at most 32 bytes.
  std::vector<unsigned char> buf(text.size() * 3 / 4 + 3);
  size_t len = 0;
  // Accept both padded and unpadded forms: JWT parts are unpadded.
  std::string trimmed(text);
  while (!trimmed.empty() && trimmed.back() == '=') trimmed.pop_back();
  // Whitespace or any other character outside the alphabet fails the decode, and out is then left
  // untouched.
  if (sodium_base642bin(buf.data(), buf.size(), trimmed.data(), trimmed.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return false;
  out.assign(reinterpret_cast<char*>(buf.data()), len);
  return true;
}

std::string random_token(size_t bytes) {
  std::string raw(bytes, '\0');
  // With the default of 32 bytes the token is 43 characters.
  randombytes_buf(raw.data(), raw.size());
  return b64url(raw);
}

std::string six_digit_code() {
  char buf[8];
  // randombytes_uniform is unbiased over 0 to 999999, and %06u keeps leading zeros: 4821 becomes
  // "004821".
  std::snprintf(buf, sizeof buf, "%06u", randombytes_uniform(1000000));
  return buf;
}

static std::string sha256_raw(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string sha256_hex(std::string_view text) {
  std::string raw = sha256_raw(text);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  return hex;
}

std::string sha256_b64url(std::string_view text) { return b64url(sha256_raw(text)); }

std::string hmac_sha256_hex(std::string_view key, std::string_view text) {
  // The key is hashed to the 32 bytes HMAC-SHA-256 takes here.
  std::string k = sha256_raw(key);
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(k.data()), k.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size());
  crypto_auth_hmacsha256_final(&st, mac);
  char hex[sizeof mac * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

bool equal(std::string_view a, std::string_view b) {
  // A length mismatch returns at once; only equal-length inputs are compared in constant time.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  // The result holds algorithm, parameters and salt, so check_password needs nothing else. A
  // failure throws rather than return an empty hash that could be stored.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kPwOps, kPwMem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool check_password(const std::string& hash, std::string_view password) {
  // An empty hash never matches any password.
  if (hash.empty()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool pkce_matches(std::string_view verifier, std::string_view challenge) {
  // Verifiers outside 43 to 128 characters are refused before hashing; a 32-byte random_token is
  // 43, the shortest allowed.
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  return equal(sha256_b64url(verifier), challenge);
}

}  // namespace velmora::crypto
