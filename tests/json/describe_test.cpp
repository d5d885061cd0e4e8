// Records describe themselves from the tables that read and write them: which keys must
// stand, which may be left out, which may be null, and the records they hold.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "json/schema.hpp"
#include "json/write.hpp"

namespace hw::json {
namespace {

struct Inner {
  std::string name;
};
struct Ask {
  std::uint32_t id = 0;
  std::optional<std::string> text;
  std::vector<Inner> parts;
};

// Found by argument-dependent lookup through the tag's type argument. The table is a
// function-local static, built at first use, so the returned reference stays valid from then on.
const Record<Inner>& json_record(tag<Inner>) {
  static const Record<Inner> r{"Inner", {field("name", &Inner::name, required)}};
  return r;
}
const Record<Ask>& json_record(tag<Ask>) {
  static const Record<Ask> r{"Ask",
                             {field("id", &Ask::id, required), field("text", &Ask::text), field("parts", &Ask::parts)}};
  return r;
}

struct Shown {
  std::int64_t id = 0;
  std::optional<std::string> note;
  std::optional<Inner> inner;
  bool open = false;
};

}  // namespace

HW_JSON_RECORD(Inner, "Inner", put("name", &T::name));
// Keys are written in table order. A present key is left out when its optional is empty, a when
// key while its condition is false, and flat lifts the keys of inner into this object, or none if
// inner is empty. With id 3 the computed label is "#3".
HW_JSON_RECORD(Shown, "Shown", put("id", &T::id), present("note", &T::note),
               put_fn<std::string>("label", [](const T& s) { return "#" + std::to_string(s.id); }),
               when([](const T& s) { return s.open; }, put("open", &T::open)),
               flat(&T::inner, put("name", &Inner::name)));

namespace {

Type named(std::string n) { return Type{Type::Kind::named, std::move(n), {}, {}}; }
const Type kString = Type::of(Type::Kind::string);

TEST(Describe, ReadRecordsSayWhatMustStandAndWhatMayBeNull) {
  Schema s;
  // Describing a type also enters the records it reaches into the schema, so this one call leaves
  // both Ask and Inner there.
  EXPECT_EQ(read_type<std::vector<Ask>>(s), Type::one(Type::Kind::array, named("Ask")));
  ASSERT_EQ(s.records().size(), 2u);
  EXPECT_EQ(s.records()[0].name, "Inner");  // before the record that holds it
  // The last value of a member says whether the key may be missing. That is separate from null:
  // text may be missing or null, parts may be missing but not null.
  EXPECT_EQ(s.records()[1].members,
            (std::vector<Member>{{"id", Type::of(Type::Kind::integer), false},
                                 {"text", Type::one(Type::Kind::nullable, kString), true},
                                 {"parts", Type::one(Type::Kind::array, named("Inner")), true}}));
  EXPECT_TRUE(s.conflicts().empty());
}

TEST(Describe, WriteTablesWriteAndDescribeTheSameKeys) {
  Shown v{3, std::nullopt, std::nullopt, false};
  EXPECT_EQ(to_text(v), R"({"id":3,"label":"#3"})");
  v = {3, "n", Inner{"x"}, true};
  EXPECT_EQ(to_text(v), R"({"id":3,"note":"n","label":"#3","open":true,"name":"x"})");

  Schema s;
  EXPECT_EQ(write_type<std::optional<Shown>>(s), Type::one(Type::Kind::nullable, named("Shown")));
  // Inner gets no record of its own here, because flat makes its name a key of Shown.
  ASSERT_EQ(s.records().size(), 1u);
  // Unlike the reading side, note is a plain string that may be missing, since an empty optional
  // is left out and not written as null. The key name may be missing because inner can be empty.
  EXPECT_EQ(s.records()[0].members,
            (std::vector<Member>{{"id", Type::of(Type::Kind::integer), false},
                                 {"note", kString, true},
                                 {"label", kString, false},
                                 {"open", Type::of(Type::Kind::boolean), true},
                                 {"name", kString, true}}));
}

TEST(Describe, OneNameWithTwoShapesIsAConflictAndAnUnknownTypeIsNamed) {
  Schema s;
  // Inner is read with a required key and written with the same key: one shape.
  read_type<Inner>(s);
  write_type<Inner>(s);
  EXPECT_TRUE(s.conflicts().empty());
  // Enters a second, different shape under a name already taken, which is reported as a conflict.
  s.record("Inner", [](Schema&) { return std::vector<Member>{{"other", kString, false}}; });
  EXPECT_EQ(s.conflicts(), std::vector<std::string>{"Inner"});

  struct Opaque {};
  std::vector<std::string> parts;
  // Opaque has neither a table nor a describe function. The check asks that its name appear in the
  // report and leaves the exact wording open.
  undescribed_parts(write_type<std::vector<Opaque>>(s), s, parts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_NE(parts[0].find("Opaque"), std::string::npos);
}


// A shape describes a value another builder makes; the check finds every place where a
// value departs from it, and a value that fits passes.
struct Member_ {
  // A key must stand, a maybe may be missing, and the optional inside it also permits null. So row
  // can be absent, null or 4, but not 1.5.
  static Type describe(Schema& s) {
    return shape_record(s, "Seat", {key<std::string>("name"), maybe<std::optional<std::uint32_t>>("row")});
  }
};
struct Hall {
  static Type describe(Schema& s) {
    return shape_record(s, "Hall", {key<OneOf<"open", "shut">>("state"), key<ListOf<Member_>>("seats"),
                                    key<std::map<std::string, double>>("load"),
                                    key<std::pair<std::string, std::int64_t>>("last")});
  }
};

TEST(Describe, AValueIsCheckedAgainstItsShape) {
  Schema s;
  const Type t = write_type<OrNull<Hall>>(s);
  struct Case {
    const char* value;
    std::vector<std::string> faults;
  };
  // Faults are compared in order: for a seat with just row and extra, the missing name comes
  // first, then the wrong row, then the unknown key. Checking goes on after a fault, except that a
  // value of the wrong kind is not looked into, so [] gives a single fault. A null passes as a
  // number in load.
  const Case cases[] = {
      {"null", {}},
      {R"({"state":"open","seats":[{"name":"a"},{"name":"b","row":null},{"name":"c","row":4}],"load":{"x":0.5,"y":null},
           "last":["a",3]})",
       {}},
      {R"({"state":"half","seats":[],"load":{},"last":["a",3]})", {R"($.state: "half" is none of the literals)"}},
      {R"({"state":"open","seats":[{"row":1.5,"extra":1}],"load":[],"last":["a"]})",
       {"$.seats[0]: Seat lacks name", "$.seats[0].row: expected an integer, got a number",
        "$.seats[0]: Seat has no key extra", "$.load: expected an object, got an array",
        "$.last: expected 2 items, got an array"}},
      {R"({"state":"open","seats":{},"load":{"x":"1"}})",
       {"$.seats: expected an array, got an object", "$.load[x]: expected a number, got a text", "$: Hall lacks last"}},
      {"[]", {"$: expected an object Hall, got an array"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nonconformities(nlohmann::json::parse(c.value), t, s), c.faults) << c.value;
}

// A value written unchanged keeps its bytes and takes the shape's description.
TEST(Describe, AShapedValueIsWrittenAsBuiltAndDescribedByItsShape) {
  // nlohmann::json keeps object keys sorted, so the text below starts with last although the input
  // starts with state.
  const auto v = nlohmann::json::parse(R"({"state":"open","seats":[],"load":{"b":1,"a":2},"last":["x",1]})");
  EXPECT_EQ(to_text(Shaped<Hall>{v}), R"({"last":["x",1],"load":{"a":2,"b":1},"seats":[],"state":"open"})");
  Schema s;
  EXPECT_EQ(write_type<Shaped<Hall>>(s), named("Hall"));
  // Hall and Seat are both described although seats is empty, as the description comes from the
  // type and not from the value.
  EXPECT_EQ(s.records().size(), 2u);
}

}  // namespace
}  // namespace hw::json
