// The writer of command results: compact JSON with records' keys in their fixed order.
// Every key of a record is written, an absent optional value as null; a float that is
// not finite is written as null. A type is written through Json<T>::write, which the
// command units specialise for their records (beside the entries that answer them).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hw::commands {

struct Out {
  std::string text;
};

template <class T, class = void>
struct Json;

template <class T>
void write(Out& o, const T& v) {
  Json<T>::write(o, v);
}

// JSON string with the escapes for quotation mark, backslash and control characters;
// bytes that are not UTF-8 become U+FFFD.
void write_string(Out& o, std::string_view s);
// Shortest form that reads back to the same double, with a fractional part (50.0).
void write_double(Out& o, double d);
// A parsed value, compact (object keys in byte order).
void write_value(Out& o, const nlohmann::json& v);

template <>
struct Json<bool> {
  static void write(Out& o, bool b) { o.text += b ? "true" : "false"; }
};
template <std::integral I>
struct Json<I, std::enable_if_t<!std::is_same_v<I, bool>>> {
  static void write(Out& o, I v) { o.text += std::to_string(v); }
};
template <>
struct Json<double> {
  static void write(Out& o, double d) { write_double(o, d); }
};
template <>
struct Json<std::string> {
  static void write(Out& o, const std::string& s) { write_string(o, s); }
};
template <>
struct Json<std::string_view> {
  static void write(Out& o, std::string_view s) { write_string(o, s); }
};
template <>
struct Json<std::nullptr_t> {
  static void write(Out& o, std::nullptr_t) { o.text += "null"; }
};
template <>
struct Json<nlohmann::json> {
  static void write(Out& o, const nlohmann::json& v) { write_value(o, v); }
};
template <class T>
struct Json<std::optional<T>> {
  static void write(Out& o, const std::optional<T>& v) {
    if (v)
      commands::write(o, *v);
    else
      o.text += "null";
  }
};
template <class T>
struct Json<std::vector<T>> {
  static void write(Out& o, const std::vector<T>& v) {
    o.text += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) o.text += ',';
      commands::write(o, v[i]);
    }
    o.text += ']';
  }
};
template <class A, class B>
struct Json<std::pair<A, B>> {
  static void write(Out& o, const std::pair<A, B>& v) {
    o.text += '[';
    commands::write(o, v.first);
    o.text += ',';
    commands::write(o, v.second);
    o.text += ']';
  }
};

// One record: keys written in the order of the calls.
//   Obj(o).f("id", row.id).f("name", row.name);
class Obj {
 public:
  explicit Obj(Out& o) : o_(o) { o_.text += '{'; }
  ~Obj() { o_.text += '}'; }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  template <class T>
  Obj& f(std::string_view key, const T& v) {
    key_(key);
    commands::write(o_, v);
    return *this;
  }

 private:
  void key_(std::string_view key) {
    if (!first_) o_.text += ',';
    first_ = false;
    write_string(o_, key);
    o_.text += ':';
  }
  Out& o_;
  bool first_ = true;
};

template <class T>
std::string to_json(const T& v) {
  Out o;
  write(o, v);
  return std::move(o.text);
}

}  // namespace hw::commands
