// The writer of records with a fixed key order: compact JSON, every key of a record written
// (an absent optional value as null), a float that is not finite written as null. A type is
// written through Write<T>, specialised for the built-in kinds below and for records by a
// field table (HW_JSON_RECORD), which also describes the record for the pages' types
// (schema.hpp): one table writes the JSON and says what it looks like.
//
//   namespace hw::json {
//   HW_JSON_RECORD(store::Vote, "Vote", put("id", &T::id), put("up", &T::up));
//   }
//   json::to_text(vote)   // {"id":3,"up":true}
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <charconv>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/schema.hpp"

namespace hw::json {

struct Out {
  std::string text;
};

template <class T, class = void>
struct Write;

template <class T>
void write(Out& o, const T& v) {
  Write<T>::write(o, v);
}

// How T is written, described: Write<T>::describe, or undescribed without one.
template <class T, class = void>
struct has_write_type : std::false_type {};
template <class T>
struct has_write_type<T, std::void_t<decltype(Write<T>::describe(std::declval<Schema&>()))>> : std::true_type {};

// A shape: a type that is only a description (a static describe), for the parts of values
// that other subsystems build as parsed JSON (Shaped below).
template <class T>
concept shape = requires(Schema& s) {
  { T::describe(s) } -> std::same_as<Type>;
};

template <class T>
Type write_type(Schema& s) {
  if constexpr (has_write_type<T>::value)
    return Write<T>::describe(s);
  else if constexpr (shape<T>)
    return T::describe(s);
  else
    return Type::undescribed_as(cxx_name<T>());
}
template <class T>
constexpr TypeOf write_type_of = &write_type<T>;

// JSON string with the escapes for quotation mark, backslash and control characters;
// bytes that are not UTF-8 become U+FFFD.
void write_string(Out& o, std::string_view s);
// Shortest form that reads back to the same double, with a fractional part (50.0).
void write_double(Out& o, double d);
// A parsed value, compact (object keys in byte order).
void write_value(Out& o, const nlohmann::json& v);

namespace detail {
// A key that is written as it is: printable ASCII without quote or backslash, as the
// tables' keys are. Others go through write_string.
constexpr bool plain_key(std::string_view k) {
  for (char c : k)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  return true;
}
inline void key(Out& o, bool& first, std::string_view k) {
  if (!first) o.text += ',';
  first = false;
  if (plain_key(k)) {
    o.text += '"';
    o.text.append(k);
    o.text.append("\":", 2);
    return;
  }
  write_string(o, k);
  o.text += ':';
}
}  // namespace detail

template <>
struct Write<bool> {
  static void write(Out& o, bool b) { o.text += b ? "true" : "false"; }
  static Type describe(Schema&) { return Type::of(Type::Kind::boolean); }
};
template <std::integral I>
struct Write<I, std::enable_if_t<!std::is_same_v<I, bool>>> {
  static void write(Out& o, I v) {
    char buf[24];
    o.text.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
  }
  static Type describe(Schema&) { return Type::of(Type::Kind::integer); }
};
template <>
struct Write<double> {
  static void write(Out& o, double d) { write_double(o, d); }
  // Not finite: null.
  static Type describe(Schema&) { return Type::of(Type::Kind::number); }
};
template <>
struct Write<std::string> {
  static void write(Out& o, const std::string& s) { write_string(o, s); }
  static Type describe(Schema&) { return Type::of(Type::Kind::string); }
};
template <>
struct Write<std::string_view> {
  static void write(Out& o, std::string_view s) { write_string(o, s); }
  static Type describe(Schema&) { return Type::of(Type::Kind::string); }
};
template <>
struct Write<std::nullptr_t> {
  static void write(Out& o, std::nullptr_t) { o.text += "null"; }
  static Type describe(Schema&) { return Type::of(Type::Kind::null); }
};
template <>
struct Write<nlohmann::json> {
  static void write(Out& o, const nlohmann::json& v) { write_value(o, v); }
  static Type describe(Schema&) { return Type::of(Type::Kind::any); }
};
template <class T>
struct Write<std::optional<T>> {
  static void write(Out& o, const std::optional<T>& v) {
    if (v)
      json::write(o, *v);
    else
      o.text += "null";
  }
  static Type describe(Schema& s) { return Type::one(Type::Kind::nullable, write_type<T>(s)); }
};
template <class T>
struct Write<std::vector<T>> {
  static void write(Out& o, const std::vector<T>& v) {
    o.text += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) o.text += ',';
      json::write(o, v[i]);
    }
    o.text += ']';
  }
  static Type describe(Schema& s) { return Type::one(Type::Kind::array, write_type<T>(s)); }
};
template <class A, class B>
struct Write<std::pair<A, B>> {
  static void write(Out& o, const std::pair<A, B>& v) {
    o.text += '[';
    json::write(o, v.first);
    o.text += ',';
    json::write(o, v.second);
    o.text += ']';
  }
  static Type describe(Schema& s) { return Type{Type::Kind::tuple, {}, {write_type<A>(s), write_type<B>(s)}, {}}; }
};

// One JSON value another writer has already made, passed on unchanged. Described as any
// value: what it holds is that writer's, which has no table.
struct Text {
  std::string text;
};
template <>
struct Write<Text> {
  static void write(Out& o, const Text& t) { o.text += t.text; }
  static Type describe(Schema&) { return Type::of(Type::Kind::any); }
};

// A parsed value that another subsystem built, written unchanged (as write_value) and
// described by the shape S. Nothing ties the two but the tests that check what the
// builder really writes against S (nonconformities in schema.hpp), so a shape is kept
// beside its builder.
template <class S, class J = nlohmann::json>  // J: the parsed value, complete where it is used
struct Shaped {
  J value;
};
template <class S, class J>
struct Write<Shaped<S, J>> {
  static void write(Out& o, const Shaped<S, J>& v) { write_value(o, v.value); }
  static Type describe(Schema& s) { return write_type<S>(s); }
};

// The same for a value another writer has already made as text (a Text with a shape).
template <class S>
struct ShapedText {
  std::string text;
};
template <class S>
struct Write<ShapedText<S>> {
  static void write(Out& o, const ShapedText<S>& v) { o.text += v.text; }
  static Type describe(Schema& s) { return write_type<S>(s); }
};

// The keys of a shape, each with its type as written (a C++ type with a writer or another
// shape): shape_record(s, "FernStatus", {key<bool>("angemeldet"), maybe<std::string>("code")}).
struct ShapeKey {
  std::string_view key;
  TypeOf type;
  bool optional = false;  // may be absent
};
template <class T>
constexpr ShapeKey key(std::string_view k) {
  return {k, write_type_of<T>, false};
}
template <class T>
constexpr ShapeKey maybe(std::string_view k) {
  return {k, write_type_of<T>, true};
}
Type shape_record(Schema& s, std::string_view name, std::initializer_list<ShapeKey> keys);

// A text that is one of the literals L ("lokal", "relay").
template <std::size_t N>
struct Lit {
  char s[N];
  constexpr Lit(const char (&a)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = a[i];
  }
};
template <Lit... L>
struct OneOf {
  static Type describe(Schema&) {
    Type t = Type::of(Type::Kind::literals);
    (t.literals.emplace_back(L.s), ...);
    return t;
  }
};
// An array of S, a map of S, S or null: for shapes, which have no writer of their own.
template <class S>
struct ListOf {
  static Type describe(Schema& s) { return Type::one(Type::Kind::array, write_type<S>(s)); }
};
template <class S>
struct MapOf {
  static Type describe(Schema& s) { return Type::one(Type::Kind::map, write_type<S>(s)); }
};
template <class S>
struct OrNull {
  static Type describe(Schema& s) { return Type::one(Type::Kind::nullable, write_type<S>(s)); }
};

// A map of texts is an object, its keys in the map's order (byte order).
template <class V>
struct Write<std::map<std::string, V>> {
  static void write(Out& o, const std::map<std::string, V>& m) {
    o.text += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) o.text += ',';
      first = false;
      write_string(o, k);
      o.text += ':';
      json::write(o, v);
    }
    o.text += '}';
  }
  static Type describe(Schema& s) { return Type::one(Type::Kind::map, write_type<V>(s)); }
};

// One object written by hand, keys in the order of the calls (for the few answers that
// are no record; records take a field table):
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
    json::write(o_, v);
    return *this;
  }

 private:
  void key_(std::string_view key) { detail::key(o_, first_, key); }
  Out& o_;
  bool first_ = true;
};

template <class T>
std::string to_text(const T& v) {
  Out o;
  json::write(o, v);
  return std::move(o.text);
}

// ---- field tables ------------------------------------------------------------------
//
// A table is a tuple of keys, each writing its part of the object and adding its member
// to the description. put: a member; put_fn<R>: a value computed from the record, written
// as R; present: an optional member written only when it holds a value; when: keys
// written only when the record meets a condition; flat: the keys of an optional
// sub-record, written inline when it is there. Keys written only sometimes are optional
// in the description.

namespace detail {
template <class... F, class T>
void write_all(const std::tuple<F...>& fs, Out& o, const T& v, bool& first) {
  std::apply([&](const auto&... f) { (f.write(o, v, first), ...); }, fs);
}
template <class... F>
void describe_all(const std::tuple<F...>& fs, Schema& s, std::vector<Member>& m, bool optional) {
  std::apply([&](const auto&... f) { (f.describe(s, m, optional), ...); }, fs);
}
}  // namespace detail

// A member written as its own type and described as D: its own type (put), or a
// narrower one (put_as: a text that is one of a fixed set, a raw value with a known
// shape).
template <class D, class C, class M>
struct PutAs {
  std::string_view key;
  M C::*member;
  template <class T>
  void write(Out& o, const T& v, bool& first) const {
    detail::key(o, first, key);
    json::write(o, v.*member);
  }
  void describe(Schema& s, std::vector<Member>& m, bool optional) const {
    m.push_back(Member{std::string(key), write_type<D>(s), optional});
  }
};
template <class D, class C, class M>
constexpr PutAs<D, C, M> put_as(std::string_view key, M C::*member) {
  return {key, member};
}
template <class C, class M>
constexpr PutAs<M, C, M> put(std::string_view key, M C::*member) {
  return {key, member};
}

template <class R, class F>
struct PutFn {
  std::string_view key;
  F get;
  template <class T>
  void write(Out& o, const T& v, bool& first) const {
    detail::key(o, first, key);
    const R& r = get(v);
    json::write(o, r);
  }
  void describe(Schema& s, std::vector<Member>& m, bool optional) const {
    m.push_back(Member{std::string(key), write_type<R>(s), optional});
  }
};
template <class R, class F>
constexpr PutFn<R, F> put_fn(std::string_view key, F get) {
  return {key, get};
}

template <class C, class M>
struct Present {
  std::string_view key;
  std::optional<M> C::*member;
  template <class T>
  void write(Out& o, const T& v, bool& first) const {
    if (!(v.*member)) return;
    detail::key(o, first, key);
    json::write(o, *(v.*member));
  }
  void describe(Schema& s, std::vector<Member>& m, bool) const {
    m.push_back(Member{std::string(key), write_type<M>(s), true});
  }
};
template <class C, class M>
constexpr Present<C, M> present(std::string_view key, std::optional<M> C::*member) {
  return {key, member};
}

template <class P, class... F>
struct When {
  P pred;
  std::tuple<F...> inner;
  template <class T>
  void write(Out& o, const T& v, bool& first) const {
    if (pred(v)) detail::write_all(inner, o, v, first);
  }
  void describe(Schema& s, std::vector<Member>& m, bool) const { detail::describe_all(inner, s, m, true); }
};
template <class P, class... F>
constexpr When<P, F...> when(P pred, F... inner) {
  return {pred, std::tuple<F...>(inner...)};
}

template <class C, class S, class... F>
struct Flat {
  std::optional<S> C::*member;
  std::tuple<F...> inner;
  template <class T>
  void write(Out& o, const T& v, bool& first) const {
    if (const auto& sub = v.*member) detail::write_all(inner, o, *sub, first);
  }
  void describe(Schema& s, std::vector<Member>& m, bool) const { detail::describe_all(inner, s, m, true); }
};
template <class C, class S, class... F>
constexpr Flat<C, S, F...> flat(std::optional<S> C::*member, F... inner) {
  return {member, std::tuple<F...>(inner...)};
}

// A record's table: its name in the pages' types and its keys in their order.
template <class T, class... F>
struct Fields {
  std::string_view name;
  std::tuple<F...> keys;
  void write(Out& o, const T& v) const {
    o.text += '{';
    bool first = true;
    detail::write_all(keys, o, v, first);
    o.text += '}';
  }
  Type describe(Schema& s) const {
    return s.record(std::string(name), [this](Schema& sc) {
      std::vector<Member> m;
      detail::describe_all(keys, sc, m, false);
      return m;
    });
  }
};
template <class T, class... F>
constexpr Fields<T, F...> fields(std::string_view name, F... keys) {
  return {name, std::tuple<F...>(keys...)};
}

}  // namespace hw::json

// Write<RecordType> from a field table, inside namespace hw::json; `T` names the record in
// the keys. HW_JSON_RECORD_DECLARE in a header and HW_JSON_RECORD_DEFINE in one unit
// share a record's form among units.
#define HW_JSON_RECORD(RecordType, Name, ...)                                       \
  template <>                                                                       \
  struct Write<RecordType> {                                                        \
    using T = RecordType;                                                           \
    static constexpr auto table = ::hw::json::fields<T>(Name, __VA_ARGS__);         \
    static void write(Out& o, const T& v) { table.write(o, v); }                    \
    static ::hw::json::Type describe(::hw::json::Schema& s) { return table.describe(s); } \
  }

#define HW_JSON_RECORD_DECLARE(RecordType)                  \
  template <>                                               \
  struct Write<RecordType> {                                \
    static void write(Out& o, const RecordType& v);         \
    static ::hw::json::Type describe(::hw::json::Schema& s); \
  }

#define HW_JSON_RECORD_DEFINE(RecordType, Name, ...)                                           \
  void Write<RecordType>::write(Out& o, const RecordType& v) {                                 \
    using T = RecordType;                                                                      \
    static constexpr auto table = ::hw::json::fields<T>(Name, __VA_ARGS__);                    \
    table.write(o, v);                                                                         \
  }                                                                                            \
  ::hw::json::Type Write<RecordType>::describe(::hw::json::Schema& s) {                        \
    using T = RecordType;                                                                      \
    static constexpr auto table = ::hw::json::fields<T>(Name, __VA_ARGS__);                    \
    return table.describe(s);                                                                  \
  }
