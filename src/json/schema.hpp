// What a JSON value looks like, as the pages' type checker needs to know it: the types the
// reader accepts (json::Record tables, built-in kinds) and the ones the writers produce
// (json::Fields tables in write.hpp) describe themselves here, so that the TypeScript of
// the bridge is printed from the same tables that read and write the values.
//
// A Schema collects the named records met while describing; each record is described
// once, under its name. Plain values, not thread-safe; describe on one thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace hw::json {

struct Type {
  enum class Kind {
    boolean,
    integer,
    number,
    string,
    null,
    any,          // any JSON value (a value the code keeps generic)
    array,        // items[0] repeated
    tuple,        // items in order
    nullable,     // items[0] or null
    named,        // the record `name` of the schema
    literals,     // one of the strings `literals` (printed as `name` when it has one)
    map,          // an object with any keys and values of items[0]
    undescribed,  // a C++ type that has no description yet
  };
  Kind kind = Kind::any;
  std::string name;
  std::vector<Type> items;
  std::vector<std::string> literals;

  static Type of(Kind k) { return Type{k, {}, {}, {}}; }
  static Type one(Kind k, Type item) { return Type{k, {}, {std::move(item)}, {}}; }
  // The C++ type's name, kept for the message that it lacks a description.
  static Type undescribed_as(std::string cxx) { return Type{Kind::undescribed, std::move(cxx), {}, {}}; }
  bool operator==(const Type&) const = default;
};

struct Member {
  std::string key;
  Type type;
  bool optional = false;  // may be absent from the object
  bool operator==(const Member&) const = default;
};

struct Named {
  std::string name;
  std::vector<Member> members;
};

class Schema {
 public:
  // The record `name`, described by `members` the first time it is met. The same name
  // described again with other members is recorded in conflicts().
  Type record(const std::string& name, const std::function<std::vector<Member>(Schema&)>& members);
  // Records in the order they were first met (a record after the ones it refers to).
  const std::vector<Named>& records() const { return done_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }

 private:
  std::vector<std::string> open_;  // being described (a record that holds itself)
  std::vector<Named> done_;
  std::vector<std::string> conflicts_;
};

// Every undescribed part of `t` (recursively, records of `s` included), as C++ names.
void undescribed_parts(const Type& t, const Schema& s, std::vector<std::string>& out);

// Where the parsed value `v` departs from `t` (records looked up in `s`): a key a record
// requires that is missing, a key it does not know, a value of another kind. Each fault is
// one line with its path ("$.rounds[0].groups: expected an array, got null"); none when
// the value conforms. For the values other subsystems build as parsed JSON, whose
// description is checked against what they really write.
std::vector<std::string> nonconformities(const nlohmann::json& v, const Type& t, const Schema& s);

// The C++ name of T, for the message that names what lacks a description.
template <class T>
std::string cxx_name() {
  std::string_view f = __PRETTY_FUNCTION__;  // "... cxx_name() [with T = X; ...]"
  auto at = f.find("T = ");
  if (at == std::string_view::npos) return std::string(f);
  f.remove_prefix(at + 4);
  return std::string(f.substr(0, f.find_first_of(";]")));
}

// ---- types as the reader accepts them -------------------------------------------

template <class T>
struct tag;

// How a value of type T is read, described; specialised for the built-in kinds, records
// with a json_record table, std::optional and std::vector. Without a specialisation a
// type is `undescribed` (has_read_type is false).
template <class T, class = void>
struct ReadType;

template <class T, class = void>
struct has_read_type : std::false_type {};
template <class T>
struct has_read_type<T, std::void_t<decltype(ReadType<T>::of(std::declval<Schema&>()))>> : std::true_type {};

template <class T>
Type read_type(Schema& s) {
  if constexpr (has_read_type<T>::value)
    return ReadType<T>::of(s);
  else
    return Type::undescribed_as(cxx_name<T>());
}


// A function that describes one type, stored where the type itself is not at hand (the
// fields of a record table, the arguments of a command).
using TypeOf = Type (*)(Schema&);
template <class T>
constexpr TypeOf read_type_of = &read_type<T>;

template <>
struct ReadType<bool> {
  static Type of(Schema&) { return Type::of(Type::Kind::boolean); }
};
template <>
struct ReadType<std::string> {
  static Type of(Schema&) { return Type::of(Type::Kind::string); }
};
template <>
struct ReadType<double> {
  static Type of(Schema&) { return Type::of(Type::Kind::number); }
};
template <>
struct ReadType<nlohmann::json> {
  static Type of(Schema&) { return Type::of(Type::Kind::any); }
};
template <class I>
struct ReadType<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Type of(Schema&) { return Type::of(Type::Kind::integer); }
};
template <class T>
struct ReadType<std::optional<T>> {
  static Type of(Schema& s) { return Type::one(Type::Kind::nullable, read_type<T>(s)); }
};
template <class T>
struct ReadType<std::vector<T>> {
  static Type of(Schema& s) { return Type::one(Type::Kind::array, read_type<T>(s)); }
};
template <class A, class B>
struct ReadType<std::pair<A, B>> {
  static Type of(Schema& s) { return Type{Type::Kind::tuple, {}, {read_type<A>(s), read_type<B>(s)}, {}}; }
};
// Records read through their json_record table (json.hpp) describe themselves from it.
template <class T>
struct ReadType<T, std::void_t<decltype(json_record(std::declval<tag<T>>()))>> {
  static Type of(Schema& s) { return json_record(tag<T>{}).describe(s); }
};

}  // namespace hw::json
