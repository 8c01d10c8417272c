// Small wrappers over libsodium: random tokens, SHA-256, argon2id password
// hashes, constant-time comparison and base64url.
#pragma once
#include <string>
#include <string_view>

namespace velmora::crypto {

bool init();
std::string random_token(size_t bytes = 32);  // base64url, no padding
std::string six_digit_code();
std::string sha256_hex(std::string_view text);
std::string sha256_b64url(std::string_view text);
std::string hmac_sha256_hex(std::string_view key, std::string_view text);
std::string b64url(std::string_view bytes);
bool b64url_decode(std::string_view text, std::string& out);
bool equal(std::string_view a, std::string_view b);    // constant time for equal lengths
std::string hash_password(std::string_view password);  // argon2id, self-describing string
bool check_password(const std::string& hash, std::string_view password);
// PKCE: the challenge is base64url(SHA-256(verifier)).
bool pkce_matches(std::string_view verifier, std::string_view challenge);

}  // namespace velmora::crypto
