/*
 * Turns the JSON form of an export scope into the tagged C++ value and describes that form for the
 * schema. The first key decides `kind` and which fields are filled; a second key, an unknown key
 * or an empty object ends in an error held by the reader.
 */
#include "rohdaten/lesen.hpp"

namespace hw::json {

bool Kind<rohdaten::Scope>::read(Reader& r, rohdaten::Scope& v) {
  using rohdaten::Scope;
  if (!r.begin_object("enum Scope")) return false;
  bool first = true, has = false, ok = true, seen = false;
  std::string key;
  while ((ok = r.next_key(first, key, has)) && has) {
    // A second key is refused before its value is read, so a repeated `session` fails just like
    // `session` next to `filter`.
    if (seen) {
      ok = r.fail_data("expected exactly one of `filter`, `session`, `filter_session`");
      break;
    }
    seen = true;
    if (!(ok = r.colon())) break;
    if (key == "filter") {
      v.kind = Scope::Kind::filter;
      ok = Kind<rohdaten::StatsFilter>::read(r, v.filter);
    } else if (key == "session") {
      v.kind = Scope::Kind::session;
      ok = Kind<std::int64_t>::read(r, v.session_id);
    } else if (key == "filter_session") {
      v.kind = Scope::Kind::filter_session;
      std::pair<rohdaten::StatsFilter, std::int64_t> pair;
      if ((ok = r.begin_array("a tuple of filter and session id"))) {
        bool f = true, h = false;
        ok = r.next_element(f, h) && h && Kind<rohdaten::StatsFilter>::read(r, pair.first) && r.next_element(f, h) &&
             h && Kind<std::int64_t>::read(r, pair.second);
        if (ok) {
          // Both elements are in; a third one, as in [filter, 7, 8], is an error.
          ok = r.next_element(f, h);
          if (ok && h) ok = r.fail_data("invalid length, expected a tuple of 2 elements");
        } else if (r.error().message.empty()) {
          // A list that ends early, such as [filter], leaves no message in the reader; a message
          // already there is more exact and stays.
          ok = r.fail_data("invalid length, expected a tuple of 2 elements");
        }
        r.leave();
        if (ok) ok = r.end_array();
      }
      v.filter = std::move(pair.first);
      v.session_id = pair.second;
    } else {
      ok = r.fail_data("unknown variant `" + key + "`, expected one of `filter`, `session`, `filter_session`");
    }
    if (!ok) break;
  }
  r.leave();
  if (ok && !seen) ok = r.fail_data("expected exactly one of `filter`, `session`, `filter_session`");
  if (ok) ok = r.end_object();
  if (!ok) r.fix();
  return ok;
}

Type ReadType<rohdaten::Scope>::of(Schema& s) {
  return s.record("Scope", [](Schema& sc) {
    Type pair = Type::of(Type::Kind::tuple);
    pair.items = {read_type<rohdaten::StatsFilter>(sc), Type::of(Type::Kind::integer)};
    return std::vector<Member>{{"filter", read_type<rohdaten::StatsFilter>(sc), true},
                               {"session", Type::of(Type::Kind::integer), true},
                               {"filter_session", pair, true}};
  });
}

}  // namespace hw::json
