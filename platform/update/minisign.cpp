/*
 * Turns the text of minisign keys and signatures into fixed-size structs and checks data against
 * them with libsodium. Both parsers pass their input through unwrap and lines, then decode the
 * base64 parts and slice them at fixed offsets. lines returns views, so the string from unwrap
 * must outlive them. verify takes the two structs and the data, and succeeds only if both
 * signatures hold.
 */
#include "platform/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace shell::minisign {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Non-blank lines without their line ends. Only the line end is cut, as minisign does: blanks at the end of
// the trusted comment are signed with it.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (!trim(line).empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The base64 form of a whole file decodes to text that starts with a comment line.
std::string unwrap(std::string_view text) {
  text = trim(text);
  // Plain file text is taken as it is; otherwise a single line is tried as the base64 of a whole
  // file. A bare key line may decode too, but not to a comment line, so it is returned unchanged.
  if (text.starts_with("untrusted comment:")) return std::string(text);
  std::string decoded;
  if (text.find('\n') == std::string_view::npos && base64_decode(text, decoded) &&
      std::string_view(decoded).starts_with("untrusted comment:"))
    return decoded;
  return std::string(text);
}

bool ensure_sodium() {
  // sodium_init returns 0 at first, 1 if already done and -1 on failure. The static keeps the
  // first result, failure included, for the whole process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

bool base64_decode(std::string_view in, std::string& out) {
  // Room for the longest result: 56 characters reserve 45 bytes and decode to 42. On failure out
  // may hold filler, so callers must look at the return value.
  out.assign(in.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (!ensure_sodium()) return false;
  // Given an end pointer, libsodium stops at the first foreign character without an error, so the
  // end comparison is what rejects trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), in.data(), in.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != in.data() + in.size())
    return false;
  out.resize(len);
  return true;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string file = unwrap(text);
  auto ls = lines(file);
  if (ls.empty()) return std::unexpected("empty public key");
  std::string_view key_line =
      trim(ls.front().starts_with("untrusted comment:") ? (ls.size() > 1 ? ls[1] : "") : ls[0]);
  std::string raw;
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which fixes the offsets 2 and 10
  // below.
  if (!base64_decode(key_line, raw) || raw.size() != 42) return std::unexpected("invalid public key");
  if (raw[0] != 'E' || raw[1] != 'd') return std::unexpected("unsupported public key algorithm");
  PublicKey pk;
  std::memcpy(pk.key_id.data(), raw.data() + 2, 8);
  std::memcpy(pk.key.data(), raw.data() + 10, 32);
  return pk;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  std::string file = unwrap(text);
  auto ls = lines(file);
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with("trusted comment: "))
    return std::unexpected("invalid signature file");
  std::string raw, global;
  // Here 2 + 8 + 64 = 74 bytes.
  if (!base64_decode(trim(ls[1]), raw) || raw.size() != 74) return std::unexpected("invalid signature");
  Signature sig;
  if (raw[0] == 'E' && raw[1] == 'd') {
    sig.prehashed = false;
  } else if (raw[0] == 'E' && raw[1] == 'D') {
    sig.prehashed = true;
  } else {
    return std::unexpected("unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);
  // Not trimmed, because the global signature covers this text byte for byte.
  sig.trusted_comment = std::string(ls[2].substr(std::strlen("trusted comment: ")));
  if (!base64_decode(trim(ls[3]), global) || global.size() != 64)
    return std::unexpected("invalid global signature");
  std::memcpy(sig.global_signature.data(), global.data(), 64);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!ensure_sodium()) return std::unexpected("cryptography library unavailable");
  if (key.key_id != sig.key_id) return std::unexpected("the signature was made with a different key");
  const auto* msg = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t msg_len = data.size();
  // Declared outside the branch because msg may point at it until the check is done.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  if (sig.prehashed) {
    crypto_generichash(digest, sizeof digest, msg, msg_len, nullptr, 0);
    msg = digest;
    msg_len = sizeof digest;
  }
  if (crypto_sign_verify_detached(sig.signature.data(), msg, msg_len, key.key.data()) != 0)
    return std::unexpected("signature verification failed");
  // The global signature covers the 64 raw signature bytes followed by the comment, even for a
  // prehashed file, so it ties the comment to this signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected("trusted comment verification failed");
  return {};
}

}  // namespace shell::minisign
