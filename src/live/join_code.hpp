// Small pieces of a live session's addressing and timing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hw::live {

// Six decimal digits with leading zeros, uniform over 000000..999999, from the operating
// system's random source (rejection sampling, no modulo bias).
std::string draw_join_code();
// The same over `random32`, a source of uniform 32-bit words (tests feed their own).
std::string draw_join_code(const std::function<std::uint32_t()>& random32);

// "http://<ip>:<port>/j/<code>"
std::string join_url(std::string_view ip, std::uint16_t port, std::string_view code);

// now + seconds * 1000 in milliseconds, the latest representable instant when that
// would overflow.
std::uint64_t deadline_after(std::uint64_t now_ms, std::uint64_t seconds);

// Milliseconds since 1970 (UTC) now.
std::uint64_t now_ms();

}  // namespace hw::live
