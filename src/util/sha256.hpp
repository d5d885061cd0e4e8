// SHA-256 through OpenSSL: upload references name a file by the digest of its
// content, the relay's sealing and the idea keys hash too. Stateless, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace hw::util {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of `data`, and the same as 64 lower-case hex digits. Aborts the process
// if OpenSSL fails to hash (it never does for in-memory data).
Digest sha256(std::span<const std::uint8_t> data);
Digest sha256(std::string_view data);
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);

// SHA-256 of bytes that come in pieces. One owner; hex() once, at the end.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view piece);
  std::string hex();

 private:
  ::evp_md_ctx_st* ctx_;
};

}  // namespace hw::util
