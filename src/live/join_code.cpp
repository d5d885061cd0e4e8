/*
 * Draws join codes from the kernel's random source, builds the join address and computes deadlines
 * in milliseconds; the functions share no state.
 */
#include "live/join_code.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <stdexcept>

#include <fmt/core.h>

namespace hw::live {

namespace {

std::uint32_t os_random32() {
  std::uint32_t v = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues until the word is full. Other errors throw, so no code is made from a partly filled
  // word.
  while (got < sizeof v) {
    ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    got += static_cast<std::size_t>(n);
  }
  return v;
}

}  // namespace

std::string draw_join_code(const std::function<std::uint32_t()>& random32) {
  constexpr std::uint32_t kCodes = 1'000'000;
  // The largest multiple of kCodes that fits: words at or above it would favour low codes.
  constexpr std::uint32_t kLimit = std::numeric_limits<std::uint32_t>::max() / kCodes * kCodes;
  // The limit is 4,294,000,000: a word of 4,293,000,042 gives "000042", while 4,294,000,000 is
  // drawn again.
  std::uint32_t v = random32();
  while (v >= kLimit) v = random32();
  return fmt::format("{:06}", v % kCodes);
}

std::string draw_join_code() { return draw_join_code(os_random32); }

std::string join_url(std::string_view ip, std::uint16_t port, std::string_view code) {
  return fmt::format("http://{}:{}/j/{}", ip, port, code);
}

std::uint64_t deadline_after(std::uint64_t now, std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Both limits are tested before the arithmetic, as unsigned values would wrap silently. From
  // 5000, 30 seconds give 35000.
  if (seconds > kMax / 1000) return kMax;
  const std::uint64_t add = seconds * 1000;
  return add > kMax - now ? kMax : now + add;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace hw::live
