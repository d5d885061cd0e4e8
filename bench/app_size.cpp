// The participants' app as the program carries it: the bytes a phone fetches before
// the join screen is usable (the start page, the app's script and its style sheet;
// formula typesetter and fonts come only when a text needs them) and the whole tree,
// beside the reference first load.
#include <cstdio>
#include <string>

#include "server/spa.hpp"

namespace {

constexpr double kReferenceFirstLoad = 405'786;

struct Sizes {
  std::size_t files = 0;
  std::size_t all = 0;
  std::size_t first = 0;
};

bool first_load(std::string_view path) {
  if (path == "index.html") return true;
  const bool entry = path.starts_with("assets/index-");
  return entry && (path.ends_with(".js") || path.ends_with(".css"));
}

void walk(std::span<const hw::server::spa::Entry> entries, Sizes& s) {
  for (const auto& e : entries) {
    if (e.directory) {
      walk(e.entries, s);
      continue;
    }
    ++s.files;
    s.all += e.bytes.size();
    if (first_load(e.path)) {
      s.first += e.bytes.size();
      std::printf("  first load: %-40.*s %8zu bytes\n", static_cast<int>(e.path.size()), e.path.data(), e.bytes.size());
    }
  }
}

}  // namespace

int main() {
  const auto tree = hw::server::spa::tree();
  if (tree.empty()) {
    std::printf("app_size: this build has no participants' app (HW_STUDENT_APP=OFF)\n");
    return 1;
  }
  Sizes s;
  walk(tree, s);
  std::printf("first load   %9zu bytes   reference %9.0f bytes   ratio %.3f\n", s.first, kReferenceFirstLoad,
              static_cast<double>(s.first) / kReferenceFirstLoad);
  std::printf("whole tree   %9zu bytes in %zu files\n", s.all, s.files);
  return 0;
}
