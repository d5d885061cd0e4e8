// hallwerk-xls: reads one legacy Excel workbook from standard input and writes the
// reply of detail::xls_reply to standard output. It runs apart from the application
// so that a fault inside FreeXL ends only this process.
//   hallwerk-xls <max_cells> <max_range_cells> <max_text_bytes> <language>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "i18n.hpp"
#include "tabellen/detail.hpp"

// The sanitizers reserve terabytes of address space: no memory limit under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HW_SANITIZED 1
#endif
#endif

namespace {

bool number_arg(const char* s, std::uint64_t& out) {
  const std::string_view v(s);
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc{} && p == v.data() + v.size();
}

bool write_all(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(1, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Hooks for the tests of the parent's side: a reader that crashes, hangs or answers
// nonsense. Not compiled into release builds.
void test_hook() {
#ifdef HW_TEST_HOOKS
  const char* hook = std::getenv("HW_TEST_XLS_CHILD");
  if (hook == nullptr) return;
  const std::string_view h(hook);
  if (h == "abort") std::abort();
  if (h == "hang") {
    for (;;) ::pause();
  }
  if (h == "garbage") {
    write_all("{\"sheets\": [");
    std::exit(0);
  }
#endif
}

void limit_self() {
  // No core file of a crash in a user's folder.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
#ifndef HW_SANITIZED
  // Far above what a list of the cell limit needs.
  const rlimit memory{rlim_t{4} << 30, rlim_t{4} << 30};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  limit_self();
  test_hook();
  hw::tabellen::Limits limits;
  std::uint64_t cells = 0, range = 0, text = 0;
  if (argc != 5 || !number_arg(argv[1], cells) || !number_arg(argv[2], range) || !number_arg(argv[3], text)) {
    write_all("usage: hallwerk-xls <max_cells> <max_range_cells> <max_text_bytes> <language> < workbook.xls\n");
    return 2;
  }
  limits.max_cells = static_cast<std::size_t>(cells);
  limits.max_range_cells = range;
  limits.max_text_bytes = static_cast<std::size_t>(text);
  hw::i18n::set_lang(argv[4]);

  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 3;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limits.max_file_bytes) return 3;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  const std::span<const unsigned char> raw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const auto book = hw::tabellen::detail::read_xls(raw, limits);
  return write_all(hw::tabellen::detail::xls_reply(book)) ? 0 : 3;
}
