/*
 * Computes SHA-256 with OpenSSL, either in one call over a buffer or in pieces through
 * Sha256Stream. The text overloads view the same bytes as unsigned ones, and hex_encode turns the
 * digest into 64 digits.
 */
#include "util/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "log.hpp"
#include "util/hex.hpp"

namespace hw::util {

Digest sha256(std::span<const std::uint8_t> data) {
  Digest d;
  unsigned int len = 0;
  // A failure or an unexpected length ends the process, so this function does not return a wrong
  // digest.
  if (EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr) != 1 || len != d.size()) {
    log_line("SHA-256 schlägt nicht fehl");
    std::abort();
  }
  return d;
}

Digest sha256(std::string_view data) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
  const Digest d = sha256(data);
  std::string out;
  hex_encode(d, out);
  return out;
}

std::string sha256_hex(std::string_view data) {
  return sha256_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }
void Sha256Stream::update(std::string_view piece) { EVP_DigestUpdate(ctx_, piece.data(), piece.size()); }
// Finalising ends the hash: call this once, after the last update.
std::string Sha256Stream::hex() {
  Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, d.data(), &len);
  std::string out;
  hex_encode(d, out);
  return out;
}

}  // namespace hw::util
