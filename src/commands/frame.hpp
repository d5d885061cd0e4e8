// The command frame: one call of a page (name, payload, calling window, one answer),
// the shared states the commands borrow, the table of commands declared as data (name,
// kind, parameters in order) and the reading of each parameter with the frame's texts.
//
// A command is declared once with its parameter keys and a body; the body's parameter
// types say how each key is read:
//   sync("topic_rename", {"store", "id", "name", "i18nJson"},
//        [](store::Store& s, std::int64_t id, std::string name, std::optional<std::string> v) {...});
// A reference parameter is an injected shared state, found by its type; every other
// parameter is read from the payload under its key. The body returns a value, a
// Result<T> or nothing; the frame writes the answer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/out.hpp"
#include "error.hpp"
#include "json/json.hpp"

namespace hw::commands {

// What a call answers: resolved (ok) or rejected, each with a JSON text.
struct Answer {
  bool ok = true;
  std::string json;
  bool operator==(const Answer&) const = default;
};
// Called exactly once per known call, from whichever thread finished it.
using Responder = std::function<void(Answer)>;

// The payload of one call: the members of a JSON object by key (a key repeated in the
// text keeps its last value; any other JSON value has no members), or raw bytes.
class Payload {
 public:
  // Reads a whole JSON text. Fails with the reader's text (with line and column) when it
  // is no JSON or nests deeper than `max_depth`.
  static std::expected<Payload, std::string> json(std::string text, int max_depth = json::default_depth);
  static Payload bytes(std::string data);
  Payload() : Payload(*json("{}")) {}

  bool is_bytes() const { return bytes_; }
  // The JSON text of the member `key`, or none.
  std::optional<std::string_view> member(std::string_view key) const;

 private:
  Payload(std::string text, bool bytes) : text_(std::move(text)), bytes_(bytes) {}
  std::string text_;
  bool bytes_ = false;
  std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> members_;
};

// The calling page's window, by label; empty when the calling web view is no window.
struct CallingWindow {
  std::string label;
};

struct Invocation {
  std::string name;
  Payload payload;
  std::string window = "cockpit";
  Responder respond;
};

namespace detail {
// One address per type, also for types that are only declared here.
template <class T>
inline constexpr char type_key = 0;
}  // namespace detail

// The shared states, registered once at set-up and looked up by type. Thread-safe.
class States {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    map_[&detail::type_key<T>] = std::move(state);
  }
  // The registered instance, or null.
  template <class T>
  T* find() const {
    std::shared_lock lock(mutex_);
    auto it = map_.find(&detail::type_key<T>);
    return it == map_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<const void*, std::shared_ptr<void>> map_;
};

// One call as an entry sees it.
struct Call {
  Invocation inv;
  const States* states = nullptr;
};

// ---- the frame's texts ------------------------------------------------------------

std::string not_found_text(std::string_view name);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
// The invalid-args prefix followed by the reader's description of the fault.
std::string invalid_value_text(std::string_view command, std::string_view key, std::string_view fault);
std::string no_state_text(std::string_view command, std::string_view key);
std::string not_a_window_text();

// The answers of a body.
Answer resolve_json(std::string json);
Answer reject_text(std::string_view text);
Answer reject_error(const AppError& e);
// What a body's escaping exception becomes: a broken store lock is a db error, anything
// else an internal `invalid` error; the process goes on.
AppError error_from_exception(std::exception_ptr e);

// ---- enumerations ------------------------------------------------------------------

// An enumeration argument names its variant: "showfile", or {"showfile": null}.
// Specialise with `static constexpr std::string_view name` ("QaAction") and
// `static const std::vector<std::string_view>& names()` in the order of the enumerators.
template <class E>
struct EnumNames;

namespace detail {
bool read_enum(json::Reader& r, std::string_view type, const std::vector<std::string_view>& names, std::size_t& index);
}

// ---- reading one parameter --------------------------------------------------------

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Records (with a json_record reader) are read from their parsed value, so that a key
// repeated inside them counts with its last value.
template <class T, class = void>
struct reparse : std::false_type {};
template <class T>
struct reparse<T, std::void_t<decltype(json_record(json::tag<T>{}))>> : std::true_type {};
template <class T>
struct reparse<std::vector<T>> : reparse<T> {};
template <class T>
struct reparse<std::optional<T>> : reparse<T> {};

std::expected<void, std::string> read_reparsed(std::string_view raw,
                                               const std::function<json::Parsed<void>(const nlohmann::json&)>& read);

}  // namespace detail

// Reads the argument `key` of `command` as T by the frame's rules.
template <class T>
std::expected<T, std::string> read_arg(const Payload& p, std::string_view command, std::string_view key) {
  if (p.is_bytes()) return std::unexpected(bytes_payload_text(command, key));
  auto raw = p.member(key);
  if (!raw) {
    if constexpr (detail::is_optional<T>::value)
      return T{};
    else
      return std::unexpected(missing_key_text(command, key));
  }
  if constexpr (detail::reparse<T>::value) {
    T out{};
    auto r = detail::read_reparsed(*raw, [&](const nlohmann::json& v) -> json::Parsed<void> {
      auto x = json::from_value<T>(v);
      if (!x) return std::unexpected(std::move(x.error()));
      out = std::move(*x);
      return {};
    });
    if (!r) return std::unexpected(invalid_value_text(command, key, r.error()));
    return out;
  } else {
    json::Reader r(*raw);
    T out{};
    if (!json::read_value(r, out) || !r.end()) return std::unexpected(invalid_value_text(command, key, r.error().message));
    return out;
  }
}

// ---- the table --------------------------------------------------------------------

enum class CommandKind { sync, async, direct, inline_answer };

// One parameter of a command, in declared order: a key of the arguments with what it
// holds (described as the frame reads it), an injected shared state, or the calling window.
struct Param {
  enum class From { argument, state, window };
  std::string key;
  From from = From::argument;
  json::TypeOf type = nullptr;  // arguments only
};

struct Entry {
  std::string name;
  CommandKind kind = CommandKind::sync;
  std::vector<Param> params;
  std::function<void(Call)> run;  // reads, runs and answers (async: starts the task)
  json::TypeOf result = nullptr;  // what a resolved call answers, described as written
};

namespace detail {

template <class F>
struct fn_traits : fn_traits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct fn_traits<R (C::*)(A...) const> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};

// What a parameter is held as between reading and the call.
template <class P>
struct held {
  using type = std::decay_t<P>;
};
template <class T>
  requires(!std::is_const_v<T>)
struct held<T&> {
  using type = T*;
};

template <class P>
std::expected<typename held<P>::type, std::string> supply(const Call& call, std::string_view key) {
  using V = std::decay_t<P>;
  if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>) {
    using S = std::remove_reference_t<P>;
    S* s = call.states ? call.states->find<S>() : nullptr;
    if (!s) return std::unexpected(no_state_text(call.inv.name, key));
    return s;
  } else if constexpr (std::is_same_v<V, CallingWindow>) {
    if (call.inv.window.empty()) return std::unexpected(not_a_window_text());
    return CallingWindow{call.inv.window};
  } else {
    return read_arg<V>(call.inv.payload, call.inv.name, key);
  }
}

template <class H>
decltype(auto) pass(H& h) {
  if constexpr (std::is_pointer_v<H>)
    return *h;
  else
    return std::move(h);
}

template <class R>
Answer answer_of(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (requires { typename D::error_type; }) {
    if (!r) return reject_error(r.error());
    if constexpr (std::is_void_v<typename D::value_type>)
      return resolve_json("null");
    else
      return resolve_json(commands::to_json(*r));  // qualified: a record's own to_json is not the answer's form
  } else {
    return resolve_json(commands::to_json(r));
  }
}

// The declared parameters of a body taking `Args`, under `keys`.
template <class P>
Param param_of(std::string key) {
  using V = std::decay_t<P>;
  if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>)
    return Param{std::move(key), Param::From::state, nullptr};
  else if constexpr (std::is_same_v<V, CallingWindow>)
    return Param{std::move(key), Param::From::window, nullptr};
  else
    return Param{std::move(key), Param::From::argument, json::read_type_of<V>};
}
template <class Args, std::size_t... I>
std::vector<Param> params_of(std::vector<std::string> keys, std::index_sequence<I...>) {
  return {param_of<std::tuple_element_t<I, Args>>(std::move(keys[I]))...};
}

// What a body returning R answers: its value, the value of a Result, null for nothing.
template <class R>
json::TypeOf result_of() {
  if constexpr (std::is_void_v<R>) {
    return json::write_type_of<std::nullptr_t>;
  } else if constexpr (requires { typename R::error_type; }) {
    return result_of<typename R::value_type>();
  } else {
    return json::write_type_of<std::decay_t<R>>;
  }
}

// Reads every parameter in order (stopping at the first failure) into `held`.
template <class Args, std::size_t... I>
bool read_all(const Call& call, const std::vector<std::string>& keys,
              std::tuple<std::optional<typename held<std::tuple_element_t<I, Args>>::type>...>& held_args,
              std::string& fault, std::index_sequence<I...>) {
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    auto v = supply<std::tuple_element_t<J, Args>>(call, keys[J]);
    if (!v) {
      fault = std::move(v.error());
      return false;
    }
    std::get<J>(held_args).emplace(std::move(*v));
    return true;
  };
  (void)one;
  return (one(std::integral_constant<std::size_t, I>{}) && ...);
}

template <class Args, class Seq>
struct held_tuple;
template <class Args, std::size_t... I>
struct held_tuple<Args, std::index_sequence<I...>> {
  using type = std::tuple<std::optional<typename held<std::tuple_element_t<I, Args>>::type>...>;
};

// Reads every parameter; at the first failure answers the call with its text.
template <class Args, class H>
bool read_or_reject(Call& call, const std::vector<std::string>& keys, H& held_args) {
  std::string fault;
  if (read_all<Args>(call, keys, held_args, fault, std::make_index_sequence<std::tuple_size_v<Args>>{})) return true;
  call.inv.respond(reject_text(fault));
  return false;
}

// Runs `body` for one call: reads, calls, answers exactly once.
template <class F>
void run_sync(const F& body, Call& call, const std::vector<std::string>& keys) {
  using Args = typename fn_traits<F>::args;
  using R = typename fn_traits<F>::result;
  using Seq = std::make_index_sequence<std::tuple_size_v<Args>>;
  typename held_tuple<Args, Seq>::type h;
  if (!read_or_reject<Args>(call, keys, h)) return;
  Answer a;
  try {
    auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
      return body(pass(*std::get<I>(h))...);
    };
    if constexpr (std::is_void_v<R>) {
      invoke(Seq{});
      a = resolve_json("null");
    } else {
      a = answer_of(invoke(Seq{}));
    }
  } catch (...) {
    a = reject_error(error_from_exception(std::current_exception()));
  }
  call.inv.respond(std::move(a));
}

}  // namespace detail

// A synchronous entry: runs on the serial executor, one at a time in call order.
template <class F>
Entry sync(std::string name, std::vector<std::string> keys, F body) {
  using Args = typename detail::fn_traits<F>::args;
  if (keys.size() != std::tuple_size_v<Args>) std::abort();
  auto ks = keys;
  return Entry{std::move(name), CommandKind::sync,
               detail::params_of<Args>(std::move(keys), std::make_index_sequence<std::tuple_size_v<Args>>{}),
               [body = std::move(body), ks = std::move(ks)](Call call) { detail::run_sync(body, call, ks); },
               detail::result_of<typename detail::fn_traits<F>::result>()};
}

// The command table: names unique, compared exactly.
class Table {
 public:
  // Adds the entry; a name already present is a programming fault and aborts.
  void add(Entry e);
  const Entry* find(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace hw::commands

namespace hw::json {

// A pair is an array of exactly two values, the first then the second.
template <class A, class B>
struct Kind<std::pair<A, B>> {
  static bool read(Reader& r, std::pair<A, B>& v) {
    if (!r.begin_array("a tuple of size 2")) return false;
    bool first = true, has = false, ok = true;
    std::size_t n = 0;
    while (ok && (ok = r.next_element(first, has)) && has) {
      if (n == 0)
        ok = Kind<A>::read(r, v.first);
      else if (n == 1)
        ok = Kind<B>::read(r, v.second);
      else
        ok = r.fail_data("invalid length 3, expected a tuple of size 2");
      ++n;
    }
    if (ok && n < 2) ok = r.fail_data("invalid length " + std::to_string(n) + ", expected a tuple of size 2");
    r.leave();
    if (ok) ok = r.end_array();
    if (!ok) r.fix();
    return ok;
  }
};

template <class E>
struct Kind<E, std::enable_if_t<std::is_enum_v<E> && sizeof(commands::EnumNames<E>) != 0>> {
  static bool read(Reader& r, E& v) {
    std::size_t i = 0;
    if (!commands::detail::read_enum(r, commands::EnumNames<E>::name, commands::EnumNames<E>::names(), i)) return false;
    v = static_cast<E>(i);
    return true;
  }
};

// Described as the union of its names; written as its name.
template <class E>
struct ReadType<E, std::enable_if_t<std::is_enum_v<E> && sizeof(commands::EnumNames<E>) != 0>> {
  static Type of(Schema&) {
    Type t = Type::of(Type::Kind::literals);
    for (auto n : commands::EnumNames<E>::names()) t.literals.emplace_back(n);
    return t;
  }
};
template <class E>
struct Write<E, std::enable_if_t<std::is_enum_v<E> && sizeof(commands::EnumNames<E>) != 0>> {
  static void write(Out& o, E v) { write_string(o, commands::EnumNames<E>::names().at(static_cast<std::size_t>(v))); }
  static Type describe(Schema& s) { return ReadType<E>::of(s); }
};

}  // namespace hw::json
