#include "session/crypto.hpp"

#include "log.hpp"
#include "text/text.hpp"
#include "util/base64.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace hw::session::crypto {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

[[noreturn]] void broken(const char* what) {
  log_line(what);
  std::abort();
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* uc(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// AES-256-GCM fetched from the provider once: OpenSSL's static cipher was fetched again by
// name, under the library's locks, at every init (a relay phone's every message is sealed).
const EVP_CIPHER* aes_gcm() {
  static EVP_CIPHER* const cipher = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (c == nullptr) broken("AES-256-GCM nicht verfügbar");
    return c;
  }();
  return cipher;
}

// OpenSSL takes lengths as int; larger inputs are far beyond anything sealed here.
int int_len(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) broken("AES-GCM-Verschlüsselung schlägt nicht fehl");
  return static_cast<int>(n);
}

void seal_into(const Key& key, std::span<const std::uint8_t> plaintext, std::string_view aad, std::uint8_t* out) {
  random_bytes({out, kNonce});
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), aes_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out) == 1;
  if (ok && !aad.empty()) ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, uc(aad), int_len(aad.size())) == 1;
  if (ok && !plaintext.empty())
    ok = EVP_EncryptUpdate(ctx.get(), out + kNonce, &len, plaintext.data(), int_len(plaintext.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out + kNonce + plaintext.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out + kNonce + plaintext.size()) == 1;
  if (!ok) broken("AES-GCM-Verschlüsselung schlägt nicht fehl");
}

// Sealed text is ASCII, so only its ends are looked at: ASCII white space is cut there
// directly, and text::trim (which walks the whole text) runs only when a non-ASCII byte
// is left at an end, where Unicode white space may sit.
std::string_view trim_white(std::string_view s) {
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
    return text::trim(s);
  }
  return s;
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), int_len(out.size())) != 1) broken("Zufallsquelle des Betriebssystems nicht verfügbar");
}

Key random_key() {
  Key k;
  random_bytes(k);
  return k;
}

std::string key_to_b64(const Key& key) { return util::base64url_encode(std::span<const std::uint8_t>(key)); }

std::optional<Key> key_from_b64(std::string_view text) {
  auto bytes = util::base64url_decode(trim_white(text));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Key k;
  std::copy(bytes->begin(), bytes->end(), k.begin());
  return k;
}

Bytes seal_bytes(const Key& key, std::span<const std::uint8_t> plaintext, std::string_view aad) {
  Bytes out(kNonce + plaintext.size() + kTag);
  seal_into(key, plaintext, aad, out.data());
  return out;
}

std::string seal_text(const Key& key, std::string_view plaintext, std::string_view aad) {
  return util::base64url_encode(std::span<const std::uint8_t>(
      seal_bytes(key, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, aad)));
}

std::optional<Bytes> open_bytes(const Key& key, std::span<const std::uint8_t> sealed, std::string_view aad) {
  if (sealed.size() < kNonce + kTag) return std::nullopt;
  const std::size_t n = sealed.size() - kNonce - kTag;
  const std::uint8_t* nonce = sealed.data();
  const std::uint8_t* ct = nonce + kNonce;
  std::array<std::uint8_t, kTag> tag;
  std::copy(ct + n, ct + n + kTag, tag.begin());

  Ctx ctx(EVP_CIPHER_CTX_new());
  Bytes out(n);
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), aes_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1;
  if (ok && !aad.empty()) ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, uc(aad), int_len(aad.size())) == 1;
  if (ok && n > 0) ok = EVP_DecryptUpdate(ctx.get(), out.data(), &len, ct, int_len(n)) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1;
  // The tag is checked here; on a mismatch nothing of the plaintext leaves.
  unsigned char fin[16];
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), fin, &len) == 1;
  if (!ok) return std::nullopt;
  return out;
}

std::optional<Bytes> open_text(const Key& key, std::string_view sealed, std::string_view aad) {
  auto bytes = util::base64url_decode(trim_white(sealed));
  if (!bytes) return std::nullopt;
  return open_bytes(key, *bytes, aad);
}

}  // namespace hw::session::crypto
