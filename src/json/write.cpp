#include "json/write.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "text/text.hpp"

namespace hw::json {

void write_string(Out& o, std::string_view s) {
  // Valid text is escaped here as nlohmann's writer escapes it, in one pass (a page lists
  // thousands of texts: no value built per text); the first byte past ASCII has the rest
  // checked once, and broken UTF-8 goes to nlohmann's writer, which replaces it.
  static constexpr char hex[] = "0123456789abcdef";
  const std::size_t start = o.text.size();
  o.text.reserve(start + s.size() + 2);
  o.text += '"';
  std::size_t plain = 0;  // start of the run not yet copied
  bool checked = false;   // the text from the first byte past ASCII on is valid UTF-8
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (!checked) {
        if (!text::valid_utf8(s.substr(i))) {
          o.text.resize(start);
          o.text += dump(nlohmann::json(std::string(s)));
          return;
        }
        checked = true;
      }
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    o.text.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': o.text += "\\\""; break;
      case '\\': o.text += "\\\\"; break;
      case '\b': o.text += "\\b"; break;
      case '\t': o.text += "\\t"; break;
      case '\n': o.text += "\\n"; break;
      case '\f': o.text += "\\f"; break;
      case '\r': o.text += "\\r"; break;
      default:
        o.text += "\\u00";
        o.text += hex[c >> 4];
        o.text += hex[c & 0xF];
    }
  }
  o.text.append(s.data() + plain, s.size() - plain);
  o.text += '"';
}

void write_double(Out& o, double d) {
  if (!std::isfinite(d)) {
    o.text += "null";
    return;
  }
  o.text += format_float(d);
}

void write_value(Out& o, const nlohmann::json& v) {
  o.text += dump(v);
}

Type shape_record(Schema& s, std::string_view name, std::initializer_list<ShapeKey> keys) {
  return s.record(std::string(name), [&](Schema& sc) {
    std::vector<Member> m;
    for (const auto& k : keys) m.push_back(Member{std::string(k.key), k.type(sc), k.optional});
    return m;
  });
}

}  // namespace hw::json
