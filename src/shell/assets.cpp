#include "shell/assets.hpp"

#include <array>
#include <optional>

namespace hw::shell {
namespace {

struct Asset {
  std::string_view path;
  std::string_view type;
  std::string_view data;
};

constexpr std::string_view kIndex = R"(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>HallWerk</title>
<link rel="stylesheet" href="/app.css">
</head>
<body>
<main>
<h1>HallWerk</h1>
<p>Die Bildschirme des Cockpits folgen.</p>
<p lang="en">The cockpit's screens will follow.</p>
</main>
</body>
</html>
)";

constexpr std::string_view kCss = R"(html, body { margin: 0; height: 100%; background: #23272e; color: #f2f2f2; }
body { display: flex; align-items: center; justify-content: center; font: 18px sans-serif; }
main { text-align: center; }
h1 { font-size: 64px; margin: 0 0 24px; color: #ffffff; }
)";

constexpr std::array<Asset, 2> kAssets{{
    {"/index.html", "text/html", kIndex},
    {"/app.css", "text/css", kCss},
}};

const Asset* find(std::string_view key) {
  for (const auto& a : kAssets)
    if (a.path == key) return &a;
  return nullptr;
}

std::string percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

PageResponse page_request(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decoded(path);
  while (key.starts_with('/')) key.erase(0, 1);
  key = key.empty() ? std::string("/index.html") : "/" + key;
  const Asset* a = find(key);
  if (!a) a = find(key + ".html");
  if (!a) a = find(key + "/index.html");
  if (!a) a = find("/index.html");
  return PageResponse{200, std::string(a->type), a->data};
}

std::string page_csp(bool allow_eval) {
  return std::string("default-src 'self'; img-src 'self' media: data:; script-src 'self'") +
         (allow_eval ? " 'unsafe-eval'" : "") + "; object-src 'none'; base-uri 'none'; frame-ancestors 'self'";
}

}  // namespace hw::shell
