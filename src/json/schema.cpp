#include "json/schema.hpp"

#include <algorithm>

namespace hw::json {

Type Schema::record(const std::string& name, const std::function<std::vector<Member>(Schema&)>& members) {
  Type ref{Type::Kind::named, name, {}, {}};
  // A record that holds itself refers to the name while it is being described.
  if (std::find(open_.begin(), open_.end(), name) != open_.end()) return ref;
  open_.push_back(name);
  auto m = members(*this);
  open_.pop_back();
  auto same = std::find_if(done_.begin(), done_.end(), [&](const Named& n) { return n.name == name; });
  if (same == done_.end())
    done_.push_back(Named{name, std::move(m)});
  else if (same->members != m && std::find(conflicts_.begin(), conflicts_.end(), name) == conflicts_.end())
    conflicts_.push_back(name);
  return ref;
}

namespace {

void collect(const Type& t, const Schema& s, std::vector<std::string>& out, std::vector<std::string>& seen) {
  if (t.kind == Type::Kind::undescribed) {
    if (std::find(out.begin(), out.end(), t.name) == out.end()) out.push_back(t.name);
    return;
  }
  for (const auto& i : t.items) collect(i, s, out, seen);
  if (t.kind != Type::Kind::named || std::find(seen.begin(), seen.end(), t.name) != seen.end()) return;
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

}  // namespace hw::json
