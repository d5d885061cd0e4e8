/*
 * Looks up files in a tree of embedded entries and picks the form in which each is sent. A request
 * path goes through find, which compares it component by component with the stored paths; serve
 * then weighs the Accept-Encoding header against the compressed forms the entry has. The functions
 * keep no state and return pointers and views into the tree, so the entries must outlive the
 * results. In a build without the app the tree is empty, and lookups in it find nothing.
 */
#include "server/spa.hpp"

#include <algorithm>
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

// Empty and "." parts are dropped, so "/a//./b" and "a/b" compare equal; ".." is kept for search
// to refuse. The parts are views into path.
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

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A q-value in thousandths ("0", "0.5", "1.000"); none when malformed.
std::optional<int> qvalue(std::string_view v) {
  // Five characters allow three decimals at most, so scale runs 100, 10, 1: "0.125" gives 100 + 20
  // + 5 = 125. "1.001" adds up to 1001 and is refused at the end.
  if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return std::nullopt;
  int q = (v[0] - '0') * 1000;
  if (v.size() == 1) return q;
  if (v[1] != '.') return std::nullopt;
  int scale = 100;
  for (char c : v.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    q += (c - '0') * scale;
    scale /= 10;
  }
  return q <= 1000 ? std::optional<int>(q) : std::nullopt;
}

// The q-values an Accept-Encoding value gives, in thousandths; -1 for a coding it
// does not name. The first mention of a coding counts; an element with a malformed
// q-value names nothing.
struct Accepted {
  int br = -1;
  int gzip = -1;
  int identity = -1;
  int any = -1;
};

Accepted parse_accept_encoding(std::string_view header) {
  Accepted a;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const auto semi = element.find(';');
    const std::string_view coding = trim(element.substr(0, semi));
    // A coding without a q parameter counts in full. In "gzip;q=0.5, br" gzip gets 500 and br
    // 1000.
    std::optional<int> q = 1000;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1);
         !params.empty();) {
      const auto next = params.find(';');
      const std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') q = qvalue(param.substr(2));
    }
    if (!q || coding.empty()) continue;
    int* slot = same_ascii(coding, "br")                                     ? &a.br
                : same_ascii(coding, "gzip") || same_ascii(coding, "x-gzip") ? &a.gzip
                : same_ascii(coding, "identity")                             ? &a.identity
                : coding == "*"                                              ? &a.any
                                                                             : nullptr;
    // The -1 marks a free slot; testing for less than 0 keeps an earlier q=0, which is a refusal,
    // from being overwritten.
    if (slot != nullptr && *slot < 0) *slot = *q;
  }
  return a;
}

// Walks the tree depth first. Entries carry their path from the root, so the whole wanted list is
// passed down unchanged into each directory. A path with ".." matches nothing.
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
  // search may return a directory, which has no content to send and so counts as not found.
  return e != nullptr && !e->directory ? e : nullptr;
}

std::optional<std::string_view> index_html(std::span<const Entry> root) {
  const Entry* e = find(root, "index.html");
  // A page that is not valid UTF-8 is treated like a missing one.
  if (e == nullptr || !text::valid_utf8(e->bytes)) return std::nullopt;
  return e->bytes;
}

Served serve(const Entry& file, std::string_view accept_encoding) {
  const Accepted a = parse_accept_encoding(accept_encoding);
  // A form the file lacks scores 0. Otherwise the coding's own value comes before that of "*", so
  // "br;q=0, *" still rules out br while gzip gets 1000.
  const auto q_of = [&](int named, std::string_view form) {
    if (form.empty()) return 0;
    return named >= 0 ? named : a.any >= 0 ? a.any : 0;
  };
  const int br = q_of(a.br, file.br);
  const int gzip = q_of(a.gzip, file.gzip);
  const int best = std::max(br, gzip);
  // The plain bytes are also the fallback when the header refuses everything. Identity has to be
  // named and strictly higher to win: "identity, gzip;q=0.5" sends plain, equal values send the
  // compressed form.
  if (best == 0 || a.identity > best) return {file.bytes, {}};
  // A tie goes to br. It cannot pick an empty form, because best is above 0 here and a missing
  // form scores 0.
  return br >= gzip ? Served{file.br, "br"} : Served{file.gzip, "gzip"};
}

// The extension is compared case-sensitively, so "X.JS" gets the general binary type, as does any
// extension not listed, html included.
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
