// Records describe themselves from the tables that read and write them: which keys must
// stand, which may be left out, which may be null, and the records they hold.
#include "json/json.hpp"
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
HW_JSON_RECORD(Shown, "Shown", put("id", &T::id), present("note", &T::note),
               put_fn<std::string>("label", [](const T& s) { return "#" + std::to_string(s.id); }),
               when([](const T& s) { return s.open; }, put("open", &T::open)),
               flat(&T::inner, put("name", &Inner::name)));

namespace {

Type named(std::string n) { return Type{Type::Kind::named, std::move(n), {}, {}}; }
const Type kString = Type::of(Type::Kind::string);

TEST(Describe, ReadRecordsSayWhatMustStandAndWhatMayBeNull) {
  Schema s;
  EXPECT_EQ(read_type<std::vector<Ask>>(s), Type::one(Type::Kind::array, named("Ask")));
  ASSERT_EQ(s.records().size(), 2u);
  EXPECT_EQ(s.records()[0].name, "Inner");  // before the record that holds it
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
  ASSERT_EQ(s.records().size(), 1u);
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
  s.record("Inner", [](Schema&) { return std::vector<Member>{{"other", kString, false}}; });
  EXPECT_EQ(s.conflicts(), std::vector<std::string>{"Inner"});

  struct Opaque {};
  std::vector<std::string> parts;
  undescribed_parts(write_type<std::vector<Opaque>>(s), s, parts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_NE(parts[0].find("Opaque"), std::string::npos);
}

}  // namespace
}  // namespace hw::json
