/*
 * Builds a table of named record descriptions and walks type trees against it. Describing a record
 * stores its members once and hands back only a reference by name, so later walks resolve each
 * name through records(). One walk gathers the parts without a description, the other compares a
 * parsed value with its type and appends a line per departure. Records must therefore be described
 * into the same Schema before a type that names them is walked.
 */
#include "json/schema.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace hw::json {

Type Schema::record(const std::string& name, const std::function<std::vector<Member>(Schema&)>& members) {
  Type ref{Type::Kind::named, name, {}, {}};
  // A record that holds itself refers to the name while it is being described.
  if (std::find(open_.begin(), open_.end(), name) != open_.end()) return ref;
  // The name stays open while members runs, so a nested request for it returns the bare reference
  // instead of recursing forever.
  open_.push_back(name);
  auto m = members(*this);
  open_.pop_back();
  // Looked up only after members has run: nested records append to done_, which could invalidate
  // an earlier iterator. members runs again for a name already stored, which is what lets the two
  // descriptions be compared; the first one is kept.
  auto same = std::find_if(done_.begin(), done_.end(), [&](const Named& n) { return n.name == name; });
  if (same == done_.end())
    done_.push_back(Named{name, std::move(m)});
  else if (same->members != m && std::find(conflicts_.begin(), conflicts_.end(), name) == conflicts_.end())
    conflicts_.push_back(name);
  return ref;
}

namespace {

// Depth-first walk; out holds each C++ name once, seen the records already entered.
void collect(const Type& t, const Schema& s, std::vector<std::string>& out, std::vector<std::string>& seen) {
  if (t.kind == Type::Kind::undescribed) {
    if (std::find(out.begin(), out.end(), t.name) == out.end()) out.push_back(t.name);
    return;
  }
  for (const auto& i : t.items) collect(i, s, out, seen);
  if (t.kind != Type::Kind::named || std::find(seen.begin(), seen.end(), t.name) != seen.end()) return;
  // Marked before its members are walked, so a record that contains itself ends here.
  seen.push_back(t.name);
  for (const auto& r : s.records())
    if (r.name == t.name)
      for (const auto& m : r.members) collect(m.type, s, out, seen);
}

}  // namespace

void undescribed_parts(const Type& t, const Schema& s, std::vector<std::string>& out) {
  std::vector<std::string> seen;
  collect(t, s, out, seen);
}

namespace {

const char* kind_of(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a text";
  if (v.is_array()) return "an array";
  return "an object";
}

// Recursion follows the value, so a record that holds itself is checked only as deep as the data
// goes.
void check(const nlohmann::json& v, const Type& t, const Schema& s, const std::string& path,
           std::vector<std::string>& out) {
  using K = Type::Kind;
  auto fault = [&](const std::string& expected) { out.push_back(path + ": expected " + expected + ", got " + kind_of(v)); };
  switch (t.kind) {
    case K::any: return;
    case K::undescribed: out.push_back(path + ": undescribed " + t.name); return;
    case K::boolean:
      if (!v.is_boolean()) fault("a boolean");
      return;
    case K::integer:
      // Judged by how the number was parsed: 3 passes, 3.0 is a float and does not.
      if (!v.is_number_integer()) fault("an integer");
      return;
    case K::number:
      // A float that is not finite is written as null.
      if (!v.is_number() && !v.is_null()) fault("a number");
      return;
    case K::string:
      if (!v.is_string()) fault("a text");
      return;
    case K::null:
      if (!v.is_null()) fault("null");
      return;
    case K::nullable:
      if (!v.is_null()) check(v, t.items.at(0), s, path, out);
      return;
    case K::literals:
      // The kind is tested first because get<std::string>() throws on a value that is not a
      // string.
      if (!v.is_string() || std::find(t.literals.begin(), t.literals.end(), v.get<std::string>()) == t.literals.end())
        out.push_back(path + ": " + v.dump() + " is none of the " + (t.name.empty() ? "literals" : t.name));
      return;
    case K::array:
      if (!v.is_array()) return fault("an array");
      for (std::size_t i = 0; i < v.size(); ++i) check(v[i], t.items.at(0), s, path + "[" + std::to_string(i) + "]", out);
      return;
    case K::tuple:
      // Equal sizes keep items[i] in range below; three values for a pair report "expected 2
      // items, got an array".
      if (!v.is_array() || v.size() != t.items.size()) return fault(std::to_string(t.items.size()) + " items");
      for (std::size_t i = 0; i < v.size(); ++i) check(v[i], t.items[i], s, path + "[" + std::to_string(i) + "]", out);
      return;
    case K::map:
      if (!v.is_object()) return fault("an object");
      for (const auto& [k, x] : v.items()) check(x, t.items.at(0), s, path + "[" + k + "]", out);
      return;
    case K::named: {
      auto r = std::find_if(s.records().begin(), s.records().end(), [&](const Named& n) { return n.name == t.name; });
      if (r == s.records().end()) {
        out.push_back(path + ": no record " + t.name);
        return;
      }
      if (!v.is_object()) return fault("an object " + t.name);
      for (const auto& m : r->members) {
        auto x = v.find(m.key);
        if (x == v.end()) {
          if (!m.optional) out.push_back(path + ": " + t.name + " lacks " + m.key);
        } else {
          check(*x, m.type, s, path + "." + m.key, out);
        }
      }
      // The second pass finds keys the record does not know. With a required id, {"ident":3} gives
      // two lines for record R: "$: R lacks id" and "$: R has no key ident".
      for (const auto& [k, x] : v.items())
        if (std::none_of(r->members.begin(), r->members.end(), [&](const Member& m) { return m.key == k; }))
          out.push_back(path + ": " + t.name + " has no key " + k);
      return;
    }
  }
}

}  // namespace

std::vector<std::string> nonconformities(const nlohmann::json& v, const Type& t, const Schema& s) {
  std::vector<std::string> out;
  check(v, t, s, "$", out);
  return out;
}

}  // namespace hw::json
