/*
 * Turns the JSON text of a call into a payload, words its failures, looks up command entries and
 * runs the asynchronous ones. A payload records only where the value of each top-level key lies; a
 * value is parsed when a parameter asks for it. Faults found while reading become plain texts,
 * exceptions become error records, and both leave as a rejected answer. An asynchronous call is
 * moved into a coroutine on the runtime's executor, which answers after its body has finished.
 */
#include "commands/frame.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "commands/async.hpp"
#include "i18n.hpp"
#include "store/core/store.hpp"

namespace hw::commands {

// Members are kept as offset and length into text_, not as views, so they stay right when the
// payload is moved. In {"a":12} the member a gets the span 5, 2.
std::expected<Payload, std::string> Payload::json(std::string text, int max_depth) {
  Payload p(std::move(text), false);
  json::Reader r(p.text_, max_depth);
  auto fault = [&]() { return std::unexpected(r.error().text()); };
  if (r.peek() == '{') {
    if (!r.begin_object("a map")) return fault();
    bool first = true, has = false;
    std::string key;
    while (true) {
      if (!r.next_key(first, key, has)) return fault();
      if (!has) break;
      if (!r.colon()) return fault();
      // Called for its side effect: the reader must stand on the value's first character before
      // the offset is taken.
      r.peek();
      std::size_t begin = r.offset();
      if (!r.skip()) return fault();
      std::pair<std::size_t, std::size_t> span{begin, r.offset() - begin};
      bool seen = false;
      for (auto& m : p.members_)
        if (m.first == key) {
          m.second = span;  // a repeated key keeps its last value
          seen = true;
        }
      if (!seen) p.members_.emplace_back(key, span);
    }
    r.leave();
    if (!r.end_object()) return fault();
  } else if (!r.skip()) {
    return fault();
  }
  // Text left over after the first value fails the whole payload.
  if (!r.end()) return fault();
  return p;
}

Payload Payload::bytes(std::string data) { return Payload(std::move(data), true); }

// The view points into text_, so it must not outlive the payload or be used after the payload is
// moved.
std::optional<std::string_view> Payload::member(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return std::string_view(text_).substr(m.second.first, m.second.second);
  return std::nullopt;
}

namespace {

// For topic_rename and id this gives: invalid args `id` for command `topic_rename`: with a
// trailing space, ready for the fault.
std::string prefix(std::string_view command, std::string_view key) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  return s;
}

}  // namespace

std::string not_found_text(std::string_view name) {
  std::string s = "Command ";
  s += name;
  s += " not found";
  return s;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string s = prefix(command, key);
  s += "command ";
  s += command;
  s += " missing required key ";
  s += key;
  return s;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  std::string s = prefix(command, key);
  s += "command ";
  s += command;
  s += " expected a value for key ";
  s += key;
  s += " but the IPC call used a bytes payload";
  return s;
}

std::string invalid_value_text(std::string_view command, std::string_view key, std::string_view fault) {
  return prefix(command, key) + std::string(fault);
}

std::string no_state_text(std::string_view command, std::string_view key) {
  std::string s = "no shared state is registered for the field `";
  s += key;
  s += "` of command `";
  s += command;
  s += "`; it must be registered before the command is used";
  return s;
}

std::string not_a_window_text() { return "the calling web view is not a window"; }

Answer resolve_json(std::string json) { return Answer{true, std::move(json)}; }

// The text is encoded as a JSON string, since an answer carries JSON on rejection too.
Answer reject_text(std::string_view text) { return Answer{false, to_json(std::string(text))}; }

Answer reject_error(const AppError& e) { return Answer{false, e.json_record()}; }

// The pointer must not be null, as rethrowing a null one is undefined. Handlers are tried in
// order, so the one for the broken lock has to stand before the general ones.
AppError error_from_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const store::LockBroken& b) {
    return AppError::db(0, b.what());
  } catch (const std::exception& x) {
    return invalid_tr("Interner Fehler", "Internal error", x.what());
  } catch (...) {
    return invalid_tr("Interner Fehler", "Internal error");
  }
}

namespace detail {

// Passes on the bare message of whichever step fails, parsing or reading; read_arg puts the
// invalid-args prefix before it. The value itself leaves through the callback.
std::expected<void, std::string> read_reparsed(std::string_view raw,
                                               const std::function<json::Parsed<void>(const nlohmann::json&)>& read) {
  auto v = json::parse(raw);
  if (!v) return std::unexpected(v.error().message);
  auto r = read(*v);
  if (!r) return std::unexpected(r.error().message);
  return {};
}

// The index is the position in names, which the caller casts to the enumerator: with names a and
// b, both "b" and {"b": null} give 1. Use it only when the result is true, since a later fault can
// follow after it was set.
bool read_enum(json::Reader& r, std::string_view type, const std::vector<std::string_view>& names,
               std::size_t& index) {
  auto c = r.peek();
  if (c == '"') return r.read_name(names, index);
  std::string expected = "enum " + std::string(type);
  if (c != '{') return r.fail_type(expected);
  if (!r.begin_object(expected)) return false;
  bool first = true, has = false, ok = true;
  std::string key;
  // From here ok carries the first failure past the remaining steps, so that leave still runs once
  // for the object that was opened.
  ok = r.next_key(first, key, has);
  if (ok && !has) ok = r.fail_data("invalid type: map with no member, expected " + expected);
  if (ok) {
    auto it = std::find(names.begin(), names.end(), key);
    if (it == names.end()) {
      std::string list;
      for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", `" : "`") + std::string(names[i]) + "`";
      ok = r.fail_data("unknown variant `" + key + "`, expected one of " + list);
    } else {
      index = static_cast<std::size_t>(it - names.begin());
    }
  }
  // A value other than null is no failure of take_null itself, hence the separate test of
  // was_null.
  bool was_null = false;
  if (ok) ok = r.colon() && r.take_null(was_null);
  if (ok && !was_null) ok = r.fail_type("unit variant");
  // Looks for a second member, so {"a": null, "b": null} is refused although its first member is
  // valid.
  if (ok) ok = r.next_key(first, key, has);
  if (ok && has) ok = r.fail_data("invalid length 2, expected map with a single key");
  r.leave();
  if (ok) ok = r.end_object();
  if (!ok) r.fix();
  return ok;
}

}  // namespace detail

// The size before the push is the new entry's position. The name is indexed first because the push
// moves the entry away.
void Table::add(Entry e) {
  if (index_.contains(e.name)) std::abort();
  index_.emplace(e.name, entries_.size());
  entries_.push_back(std::move(e));
}

// The pointer leads into the vector, so a later add may invalidate it.
const Entry* Table::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

}  // namespace hw::commands

// ---- asynchronous entries (commands/async.hpp) ------------------------------------

namespace hw::commands::detail {

namespace {

// One call's task: reads and starts its body (as the old per-command task did at its first
// step), awaits it and answers once.
boost::asio::awaitable<void> run_call(std::shared_ptr<const Starter> start, Call call) {
  // Without a task there is nothing to await, and no answer is sent from here. The coroutine holds
  // start by value, so the starter lives as long as the task it made, also while that is
  // suspended.
  auto task = (*start)(call);
  if (!task) co_return;
  Answer a;
  try {
    a = co_await std::move(*task);
  } catch (...) {
    a = reject_error(error_from_exception(std::current_exception()));
  }
  // Answering outside the try keeps an exception thrown by the responder from causing a second
  // answer.
  call.inv.respond(std::move(a));
}

}  // namespace

// The starter is shared by the calls, not copied for each.
std::function<void(Call)> spawner(Starter start) {
  return [start = std::make_shared<const Starter>(std::move(start))](Call call) {
    // Without a registered Runtime there is no executor to run on, so the call is rejected right
    // here on the caller's thread.
    Runtime* rt = call.states ? call.states->find<Runtime>() : nullptr;
    if (!rt) {
      call.inv.respond(reject_text(no_state_text(call.inv.name, "runtime")));
      return;
    }
    auto ex = rt->executor;
    boost::asio::co_spawn(ex, run_call(start, std::move(call)), boost::asio::detached);
  };
}

// Wraps an answer that is already known as a task, so it can be awaited like one that does work.
AnswerTask answered(Answer a) { co_return a; }

}  // namespace hw::commands::detail
