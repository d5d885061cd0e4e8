// The one strict JSON reader of HallWerk: typed records with declared keys, and
// generic values (nlohmann::json, objects sorted by key) where a caller wants them.
//
// Faults are values (json::Error) with the reader's English message and the line and
// column where reading stopped. Typed input is read through record tables (json::Record)
// so that a new record is a few lines: keys in declaration order, required or not,
// unknown keys refused or skipped, and the positional (array) form where allowed.
// Defaults of absent keys are the member initialisers of the record type; a member of
// type std::optional<X> accepts null as "none"; the integer range follows the member type.
//
//   struct Vote { std::uint32_t id = 0; bool up = false; };
//   const json::Record<Vote>& json_record(json::tag<Vote>) {   // beside Vote, found by ADL
//     static const json::Record<Vote> r{"Vote", {json::field("id", &Vote::id, json::required),
//                                                json::field("up", &Vote::up, json::required)},
//                                       json::Unknown::skip, json::Form::object_only};
//     return r;
//   }
//   auto vote = json::read<Vote>(text);   // Parsed<Vote>; vote.error().text() on failure
//
// Frames whose members need other handling are read with the Reader directly
// (begin_object / next_key / colon / read_value / skip with the raw text of a value).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/schema.hpp"

namespace hw::json {

// What went wrong. The syntax codes have a fixed message each; `data` covers the faults
// of content (type, value, length, unknown, duplicate and missing keys).
enum class Code {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_some_ident,
  expected_some_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  key_must_be_a_string,
  lone_leading_surrogate_in_hex_escape,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit_exceeded,
  data,
};

// Syntax faults, an end of text inside a value, and faults of content.
enum class Category { syntax, eof, data };

struct Error {
  Code code = Code::data;
  std::string message;     // without the position
  std::size_t line = 0;    // from 1; 0 when the fault has no place (read from a parsed value)
  std::size_t column = 0;  // bytes of the line up to the place where reading stopped

  Category category() const;
  // A backslash escape that JSON does not define, a short \u escape or a lone surrogate.
  bool is_escape_fault() const;
  // The message followed by " at line L column C" (the message alone without a place).
  std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Parsed = std::expected<T, Error>;

// Arrays and objects nested within each other, the outermost value counting as level 1.
inline constexpr int default_depth = 127;

// A parsed number as the reader found it: integers without fraction and exponent stay
// integers (u64 for non-negative, i64 for negative); everything else, -0 included, is f64.
struct Number {
  enum class Kind { u64, i64, f64 } kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The pull reader over one text. Every read_* takes one value at the current place and
// returns true, or records the fault (error()) and returns false; after a fault the reader
// is not used further. Not thread-safe; the text must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view text, int max_depth = default_depth);

  // The next byte after JSON white space (space, tab, line feed, carriage return), which
  // is skipped; none at the end of the text.
  std::optional<unsigned char> peek();
  void eat() { ++pos_; }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return s_; }

  bool read_bool(bool& out);
  bool read_string(std::string& out);
  bool read_f64(double& out);
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type_name);
  bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view type_name);
  // Any number; `expected` names the kind for the type fault when no number stands here.
  bool read_number(Number& out, std::string_view expected);
  // Any value; a key named twice keeps its last value.
  bool read_any(nlohmann::json& out);
  // Any value, checked and discarded; `raw` (when given) receives its text.
  bool skip(std::string_view* raw = nullptr);
  // When null stands here it is taken and `was_null` set; otherwise nothing is taken.
  bool take_null(bool& was_null);
  // A string that must be one of `names`; `index` receives its place in the list. Any
  // other string fails with "unknown variant `x`, expected ..." naming them all.
  bool read_name(const std::vector<std::string_view>& names, std::size_t& index);

  // Containers. begin_* takes "[" or "{" and enters one level (or fails with the type
  // fault naming `expected`); next_* moves to the next element or key (`has` false at the
  // closing bracket, which is not taken); end_* takes the closing bracket.
  bool begin_array(std::string_view expected);
  bool begin_object(std::string_view expected);
  bool next_element(bool& first, bool& has);
  bool next_key(bool& first, std::string& key, bool& has);
  bool colon();
  bool end_array();
  bool end_object();
  void leave() { --depth_; }

  // Only white space may follow.
  bool end();

  // Faults. fail() places the fault after the last byte taken, fail_peek() on the next
  // byte; fail_data() leaves the place open until fix() (called when a value or record
  // ends) sets it where reading then stands. fail_type() reads the value found here and
  // reports "invalid type: <found>, expected <expected>".
  bool fail(Code c);
  bool fail_peek(Code c);
  bool fail_data(std::string message);
  bool fail_type(std::string_view expected);
  void fix();
  bool placed() const { return err_.line != 0; }
  // Runs `end` for its effect on the place only, keeping the fault already recorded.
  void close_quietly(bool (Reader::*end)());
  const Error& error() const { return err_; }
  Error take_error() { return std::move(err_); }
  // Enters one nesting level at the bracket standing here (not taken).
  bool enter();

 private:
  bool ident(std::string_view rest);
  bool scan_number(Number* out);
  bool parse_string(std::string& out);
  bool parse_escape(std::string& out);
  bool hex4(unsigned& out);
  bool any(nlohmann::json* out);
  Error make(Code c, std::size_t at) const;

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  Error err_;
};

// How a value of type T is read; specialised below for the built-in kinds, for records
// (types with a json_record(tag<T>) found by argument-dependent lookup) and for
// std::optional / std::vector of readable types. Callers may add specialisations.
template <class T>
struct tag {};

template <class T, class = void>
struct Kind;

template <class T>
bool read_value(Reader& r, T& out) {
  return Kind<T>::read(r, out);
}

template <>
struct Kind<bool> {
  static bool read(Reader& r, bool& v) { return r.read_bool(v); }
};
template <>
struct Kind<std::string> {
  static bool read(Reader& r, std::string& v) { return r.read_string(v); }
};
template <>
struct Kind<double> {
  static bool read(Reader& r, double& v) { return r.read_f64(v); }
};
template <>
struct Kind<nlohmann::json> {
  static bool read(Reader& r, nlohmann::json& v) { return r.read_any(v); }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
struct Kind<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static bool read(Reader& r, I& v) {
    if constexpr (std::is_signed_v<I>) {
      std::int64_t x = 0;
      if (!r.read_signed(x, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), integer_name<I>()))
        return false;
      v = static_cast<I>(x);
    } else {
      std::uint64_t x = 0;
      if (!r.read_unsigned(x, std::numeric_limits<I>::max(), integer_name<I>())) return false;
      v = static_cast<I>(x);
    }
    return true;
  }
};

template <class T>
struct Kind<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& v) {
    bool was_null = false;
    if (!r.take_null(was_null)) return false;
    if (was_null) {
      v.reset();
      return true;
    }
    v.emplace();
    return Kind<T>::read(r, *v);
  }
};

template <class T>
struct Kind<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& v) {
    if (!r.begin_array("a sequence")) return false;
    v.clear();
    bool first = true, has = false, ok = true;
    while ((ok = r.next_element(first, has)) && has) {
      v.emplace_back();
      if (!(ok = Kind<T>::read(r, v.back()))) break;
    }
    r.leave();
    if (ok) ok = r.end_array();
    if (!ok) r.fix();
    return ok;
  }
};

// Unknown keys: refused with "unknown field ..." or skipped with their values.
enum class Unknown { refuse, skip };
// Whether a record may also be written as an array of its values in key order.
enum class Form { object_or_array, object_only };
// `in_array`: may be missing from the object form, but must stand in the array form (a
// nullable field without a default).
enum class Need { optional, required, in_array };
inline constexpr Need required = Need::required;
inline constexpr Need in_array = Need::in_array;

// The shape of a record without its member access: what the generic record reading needs.
struct Shape {
  std::string name;                    // "Choice"
  std::vector<std::string_view> keys;  // in declaration order
  std::vector<bool> required;
  std::vector<bool> required_in_array;  // required, or Need::in_array
  Unknown unknown = Unknown::refuse;
  Form form = Form::object_or_array;
  std::string expected;         // "struct Choice"
  std::string length_expected;  // "struct Choice with 6 elements"
  std::string key_list;         // "one of `id`, `text_md`, ..."
  void finish();
};

// Reads one record at the reader's place: `field(i, r)` reads the value of key i.
bool read_record(Reader& r, const Shape& shape, const std::function<bool(std::size_t, Reader&)>& field);

template <class T>
struct Field {
  std::string_view key;
  Need need = Need::optional;
  std::function<bool(Reader&, T&)> read;
  TypeOf type = nullptr;  // what the key holds (schema.hpp); none: undescribed
};

// One key of a record, read into `member` by the member's kind.
template <class T, class M>
Field<T> field(std::string_view key, M T::*member, Need need = Need::optional) {
  return {key, need, [member](Reader& r, T& obj) { return Kind<M>::read(r, obj.*member); }, read_type_of<M>};
}

// A record table: the record's name (used in messages as "struct <name>") and its keys.
template <class T>
class Record {
 public:
  Record(std::string_view name, std::vector<Field<T>> fields, Unknown unknown = Unknown::refuse,
         Form form = Form::object_or_array)
      : fields_(std::move(fields)) {
    shape_.name = std::string(name);
    for (const auto& f : fields_) {
      shape_.keys.push_back(f.key);
      shape_.required.push_back(f.need == Need::required);
      shape_.required_in_array.push_back(f.need != Need::optional);
    }
    shape_.unknown = unknown;
    shape_.form = form;
    shape_.finish();
  }
  bool read(Reader& r, T& out) const {
    return read_record(r, shape_, [&](std::size_t i, Reader& rr) { return fields_[i].read(rr, out); });
  }
  const Shape& shape() const { return shape_; }
  // The object form, as the pages' types see it: a key that need not stand is optional.
  Type describe(Schema& s) const {
    return s.record(shape_.name, [this](Schema& sc) {
      std::vector<Member> m;
      for (const auto& f : fields_)
        m.push_back(Member{std::string(f.key), f.type ? f.type(sc) : Type::undescribed_as(std::string(f.key)),
                           f.need != Need::required});
      return m;
    });
  }

 private:
  std::vector<Field<T>> fields_;
  Shape shape_;
};

template <class T>
struct Kind<T, std::void_t<decltype(json_record(tag<T>{}))>> {
  static bool read(Reader& r, T& v) { return json_record(tag<T>{}).read(r, v); }
};

// Reads a whole text as T: only white space may follow the value.
template <class T>
Parsed<T> read(std::string_view text, int max_depth = default_depth) {
  Reader r(text, max_depth);
  T v{};
  if (!Kind<T>::read(r, v) || !r.end()) return std::unexpected(r.take_error());
  return v;
}

// Reads the first value of a text as T; what follows is not looked at. `consumed`, when
// given, receives the number of bytes up to the end of the value.
template <class T>
Parsed<T> read_first(std::string_view text, int max_depth = default_depth, std::size_t* consumed = nullptr) {
  Reader r(text, max_depth);
  T v{};
  if (!Kind<T>::read(r, v)) return std::unexpected(r.take_error());
  if (consumed) *consumed = r.offset();
  return v;
}

// The compact text of a parsed value, keys in byte order (used to read a record from a
// parsed tree by the same rules). Text that is not UTF-8 is written with replacement
// characters instead of throwing, so no value built in C++ can stop a write.
std::string dump(const nlohmann::json& value);
// The same for a value that keeps its keys in insertion order.
std::string dump(const nlohmann::ordered_json& value);

// Reads T from an already parsed value by the same rules; faults carry no place.
template <class T>
Parsed<T> from_value(const nlohmann::json& value, int max_depth = default_depth) {
  auto text = dump(value);
  auto r = read<T>(text, max_depth);
  if (!r) {
    r.error().line = 0;
    r.error().column = 0;
  }
  return r;
}

// Generic values: a whole text (only white space after it) or its first value.
Parsed<nlohmann::json> parse(std::string_view text, int max_depth = default_depth);
Parsed<nlohmann::json> parse_first(std::string_view text, int max_depth = default_depth,
                                   std::size_t* consumed = nullptr);

// How messages name values: `5`, floating point `1.5` (shortest form that reads back,
// at least one decimal), and a string quoted with its special characters escaped.
std::string format_float(double d);
std::string quote(std::string_view s);

}  // namespace hw::json
