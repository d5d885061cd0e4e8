#include "server/spa.hpp"

#include <string>
#include <vector>

#include "text/text.hpp"

#ifdef HW_HAVE_STUDENT_APP
namespace hw::server::spa::generated {
std::span<const Entry> root();
}
#endif

namespace hw::server::spa {
namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

const Entry* search(std::span<const Entry> entries, const std::vector<std::string_view>& wanted) {
  for (const Entry& e : entries) {
    const auto have = components(e.path);
    bool dotdot = false;
    for (auto p : wanted) dotdot = dotdot || p == "..";
    if (!dotdot && have == wanted) return &e;
    if (e.directory)
      if (const Entry* inner = search(e.entries, wanted)) return inner;
  }
  return nullptr;
}

}  // namespace

std::span<const Entry> tree() {
#ifdef HW_HAVE_STUDENT_APP
  return generated::root();
#else
  return {};
#endif
}

const Entry* find(std::span<const Entry> root, std::string_view path) {
  const auto wanted = components(path);
  if (wanted.empty()) return nullptr;
  const Entry* e = search(root, wanted);
  return e != nullptr && !e->directory ? e : nullptr;
}

std::optional<std::string_view> index_html(std::span<const Entry> root) {
  const Entry* e = find(root, "index.html");
  if (e == nullptr || !text::valid_utf8(e->bytes)) return std::nullopt;
  return e->bytes;
}

std::string_view content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = path.substr(dot + 1);
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "woff") return "font/woff";
  if (ext == "woff2") return "font/woff2";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

}  // namespace hw::server::spa
