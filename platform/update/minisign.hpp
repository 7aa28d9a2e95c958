#pragma once
// Verification of minisign signatures (Ed25519, raw or BLAKE2b-prehashed) including the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signed message is the BLAKE2b-512 digest of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the text of a public-key file, its base64 form (the build setting), or the bare key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// Accepts the text of a .minisig file or its base64 form.
std::expected<Signature, std::string> parse_signature(std::string_view text);
// Checks the key id, the signature over `data` and the global signature over the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// Standard base64 (with padding); nullopt-like empty result with ok=false on bad input.
bool base64_decode(std::string_view in, std::string& out);

}  // namespace shell::minisign
