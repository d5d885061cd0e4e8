/*
 * Pins down how JSON text is read into C++ records and plain values, and how values are written
 * back. The local records supply tables that map keys to members, and json::read, read_first and
 * from_value fill them, while json::parse and parse_first give untyped values. Most tests run a
 * list of inputs and compare complete error texts, including the line and column where reading
 * stopped, so a changed wording or an extra consumed byte shows up. The last tests cover number
 * formatting, the writing of invalid UTF-8 and the quick search for a key.
 */
#include "json/json.hpp"
#include "json/access.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace {

using namespace hw;

struct Region {
  double x = 0, y = 0, w = 0, h = 0;
};
// The initial values 7 and 1 differ from zero so that a key left out can be told from one reset to
// zero.
struct Item {
  std::string id, text;
  bool flag = false;
  std::uint32_t n = 7;
  std::optional<std::uint64_t> big;
  std::vector<std::string> tags;
  std::optional<Region> region;
  std::int64_t s = 1;
  nlohmann::json any;
};
// A record that skips keys it does not know and takes only the object form.
struct Loose {
  std::string a;
  std::optional<std::string> b;
};

const json::Record<Region>& json_record(json::tag<Region>) {
  static const json::Record<Region> r{"Region",
                                      {json::field("x", &Region::x, json::required),
                                       json::field("y", &Region::y, json::required),
                                       json::field("w", &Region::w, json::required),
                                       json::field("h", &Region::h, json::required)}};
  return r;
}
// The order of the fields is part of the format: the array form fills members by position, and the
// unknown-field message lists keys in this order.
const json::Record<Item>& json_record(json::tag<Item>) {
  static const json::Record<Item> r{
      "Item",
      {json::field("id", &Item::id, json::required), json::field("text", &Item::text, json::required),
       json::field("flag", &Item::flag), json::field("n", &Item::n), json::field("big", &Item::big),
       json::field("tags", &Item::tags), json::field("region", &Item::region), json::field("s", &Item::s),
       json::field("any", &Item::any)}};
  return r;
}
// Unlike Item, this record ignores unknown keys and refuses the array form.
const json::Record<Loose>& json_record(json::tag<Loose>) {
  static const json::Record<Loose> r{"Loose",
                                     {json::field("a", &Loose::a, json::required), json::field("b", &Loose::b)},
                                     json::Unknown::skip,
                                     json::Form::object_only};
  return r;
}

// The enumerators must stay in the order of the names in Kind<Reach>, which casts a name's index
// to this type.
enum class Reach { teacher, all, group };
struct Ask {
  std::string text;
  std::optional<Reach> reach;
};

}  // namespace

template <>
struct hw::json::Kind<Reach> {
  // Turns a text into an enumerator by its place in the list, so "group" gives index 2 and
  // Reach::group. On a text not in the list, or a value that is not a text, read_name reports the
  // fault to the reader and v is left unchanged. The specialization stands outside the unnamed
  // namespace because a template can be specialized just in a namespace that encloses it.
  static bool read(Reader& r, Reach& v) {
    std::size_t i = 0;
    if (!r.read_name({"teacher", "all", "group"}, i)) return false;
    v = static_cast<Reach>(i);
    return true;
  }
};

namespace {

const json::Record<Ask>& json_record(json::tag<Ask>) {
  static const json::Record<Ask> r{"Ask",
                                   {json::field("text", &Ask::text, json::required), json::field("reach", &Ask::reach)},
                                   json::Unknown::skip};
  return r;
}

// Folds the outcome into one string, so the case lists can compare success and failure alike.
std::string fault(std::string_view text) {
  auto r = json::read<Item>(text);
  return r ? std::string("ok") : r.error().text();
}

std::string any_fault(std::string_view text) {
  auto r = json::parse(text);
  return r ? std::string("ok") : r.error().text();
}

// Must follow the fields of Item's table in number and order, or the unknown-field cases fail.
const std::string kItemKeys = "one of `id`, `text`, `flag`, `n`, `big`, `tags`, `region`, `s`, `any`";

TEST(JsonRecord, FaultsNameTheKeyAndWhereReadingStopped) {
  struct Case {
    const char* in;
    std::string want;
  };
  // Columns count the bytes read, so the fault in {"flag":1} is at 9, the digit itself, while a
  // sequence is refused at 8, before its bracket is read. An integer outside the range is an
  // invalid value, anything else that does not fit is an invalid type. So 2^63 for s is an invalid
  // value, since it still fits an unsigned 64-bit integer, but 2^64 for big is an invalid type,
  // since it has already become a float. In the array form, a tenth element counts as trailing
  // characters.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {"{\"id\":\"a\"}", "missing field `text` at line 1 column 10"},
      {"{\"id\":\"a\",\"text\":\"b\",\"x\":1}", "unknown field `x`, expected " + kItemKeys + " at line 1 column 24"},
      // The unknown key fails at once, before the missing one and whatever value follows.
      {"{\"Id\" : [[[", "unknown field `Id`, expected " + kItemKeys + " at line 1 column 6"},
      {"{\"id\":\"a\",\"id\":\"a\"}", "duplicate field `id` at line 1 column 14"},
      {"{\"flag\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {"{\"flag\":\"true\"}", "invalid type: string \"true\", expected a boolean at line 1 column 14"},
      {"{\"flag\":[1]}", "invalid type: sequence, expected a boolean at line 1 column 8"},
      {"{\"id\":null}", "invalid type: null, expected a string at line 1 column 10"},
      {"{\"n\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {"{\"n\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {"{\"n\":2.5}", "invalid type: floating point `2.5`, expected u32 at line 1 column 8"},
      {"{\"n\":3.0}", "invalid type: floating point `3.0`, expected u32 at line 1 column 8"},
      {"{\"n\":1e2}", "invalid type: floating point `100.0`, expected u32 at line 1 column 8"},
      {"{\"n\":\"3\"}", "invalid type: string \"3\", expected u32 at line 1 column 8"},
      {"{\"big\":-0}", "invalid type: floating point `-0.0`, expected u64 at line 1 column 9"},
      {"{\"big\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {"{\"s\":9223372036854775808}", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
      {"{\"tags\":null}", "invalid type: null, expected a sequence at line 1 column 12"},
      {"{\"tags\":[\"a\",1]}", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {"{\"region\":5}", "invalid type: integer `5`, expected struct Region at line 1 column 11"},
      {"{\"region\":{\"x\":0,\"y\":0,\"w\":1}}", "missing field `h` at line 1 column 29"},
      {"{\"region\":[1,2,3]}", "invalid length 3, expected struct Region with 4 elements at line 1 column 17"},
      {"{\"region\":{\"x\":\"1\"}}", "invalid type: string \"1\", expected f64 at line 1 column 18"},
      {"[]", "invalid length 0, expected struct Item with 9 elements at line 1 column 2"},
      {"[\"a\"]", "invalid length 1, expected struct Item with 9 elements at line 1 column 5"},
      {"[\"a\",\"b\",false,1,null,[],null,5,null,0]", "trailing characters at line 1 column 38"},
      {"[\"a\",\"b\",false,1,null,[],null,5,null,]", "trailing comma at line 1 column 38"},
      {"{\"id\":\"a\",\"text\":\"b\"} x", "trailing characters at line 1 column 23"},
      {"{\"id\":\"a\",\"text\":\"b\"}{}", "trailing characters at line 1 column 22"},
      {"null", "invalid type: null, expected struct Item at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"id\": \"a\",\n  \"flag\": 0\n}", "invalid type: integer `0`, expected a boolean at line 3 column 11"},
      {"{\"id\":\"a\",\"text\":\"b\"", "EOF while parsing an object at line 1 column 20"},
      {"{\"id\":\"a\" \"text\":\"b\"}", "expected `,` or `}` at line 1 column 11"},
      {"{\"id\":\"a\",}", "trailing comma at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.in), c.want) << c.in;
}

TEST(JsonRecord, AbsentKeysTakeTheirDefaultsInBothForms) {
  auto a = json::read<Item>(" {\"text\":\"t\",\"id\":\"i\",\"big\":null,\"region\":null} \n");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->id, "i");
  EXPECT_EQ(a->text, "t");
  EXPECT_FALSE(a->flag);
  EXPECT_EQ(a->n, 7u);
  EXPECT_FALSE(a->big);
  EXPECT_FALSE(a->region);
  EXPECT_TRUE(a->any.is_null());

  // The array form gives members by position, and the region inside it uses that form too, so 10
  // goes to x and 40 to h. The numbers are the largest u32 and u64 and the smallest i64, which
  // must pass without loss.
  auto b = json::read<Item>("[\"i\",\"t\",true,4294967295,18446744073709551615,[\"x\"],[10,20,30,40],-9223372036854775808,{\"k\":[1]}]");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_TRUE(b->flag);
  EXPECT_EQ(b->n, 4294967295u);
  EXPECT_EQ(b->big, 18446744073709551615u);
  EXPECT_EQ(b->tags, std::vector<std::string>{"x"});
  ASSERT_TRUE(b->region);
  EXPECT_EQ(b->region->x, 10.0);
  EXPECT_EQ(b->region->h, 40.0);
  EXPECT_EQ(b->s, INT64_MIN);
  EXPECT_EQ(b->any, nlohmann::json::parse("{\"k\":[1]}"));

  auto r = json::read<Region>("{\"x\":0,\"y\":0,\"w\":1,\"h\":1}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->w, 1.0);
}

TEST(JsonRecord, SkippingRecordsIgnoreUnknownKeysButNotRepeatsOrArrays) {
  // The unknown key x may even repeat with values of different kinds, whereas a repeat of the
  // known key a is refused below.
  auto ok = json::read<Loose>("{\"x\":{\"deep\":[1,{}]},\"a\":\"1\",\"x\":2,\"b\":null}");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->a, "1");
  EXPECT_FALSE(ok->b);
  EXPECT_EQ(json::read<Loose>("{\"a\":\"1\",\"a\":\"1\"}").error().text(), "duplicate field `a` at line 1 column 12");
  // The column is 0 because the array is refused before a byte of it is read.
  EXPECT_EQ(json::read<Loose>("[\"1\"]").error().text(), "invalid type: sequence, expected struct Loose at line 1 column 0");
  // A skipped value must still be valid JSON: the brace at column 9 stands where a list element is
  // due.
  EXPECT_EQ(json::read<Loose>("{\"x\":[1,}").error().text(), "expected value at line 1 column 9");
}

TEST(JsonRecord, NamedValues) {
  EXPECT_EQ(json::read<Ask>(R"({"text":"?","reach":"group"})")->reach, Reach::group);
  EXPECT_FALSE(json::read<Ask>(R"({"text":"?","reach":null})")->reach);
  EXPECT_EQ(json::read<Ask>(R"({"text":"?","reach":"everyone"})").error().text(),
            "unknown variant `everyone`, expected one of `teacher`, `all`, `group` at line 1 column 30");
  EXPECT_EQ(json::read<Ask>(R"({"text":"?","reach":1})").error().text(),
            "invalid type: integer `1`, expected a string at line 1 column 21");
}

TEST(JsonRecord, FoundValuesAreDescribedAsTheReaderSawThem) {
  struct Case {
    const char* value;
    const char* found;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"-0.0", "floating point `-0.0`"},
      {"1E400", nullptr},
      {"[]", "sequence"},
      {"{}", "map"},
      {"\"a\\\"b\\\\\\n\\t\\u0001\\u00e4\"", "string \"a\\\"b\\\\\\n\\t\\u{1}ä\""},
  };
  for (const auto& c : cases) {
    // Booleans are looked at where a string is due, everything else where a boolean is.
    const bool boolean = c.value[0] == 't' || c.value[0] == 'f';
    // Puts the value under a key of the wrong type, so that the read has to fail and describe what
    // it found.
    auto r = json::read<Item>(std::string(boolean ? "{\"id\":" : "{\"flag\":") + c.value + "}");
    ASSERT_FALSE(r);
    if (!c.found) {
      EXPECT_EQ(r.error().message, "number out of range");
      continue;
    }
    EXPECT_EQ(r.error().message,
              std::string("invalid type: ") + c.found + (boolean ? ", expected a string" : ", expected a boolean"))
        << c.value;
  }
}

TEST(JsonRecord, FirstValueAndParsedValueReading) {
  std::size_t used = 0;
  // Stops after the closing brace, byte 9, so the prose behind it and its open brace are not
  // looked at.
  auto r = json::read_first<Loose>("{\"a\":\"x\"} and then prose {", json::default_depth, &used);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->a, "x");
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(json::read_first<Loose>("{\"a\":1} tail").error().text(),
            "invalid type: integer `1`, expected a string at line 1 column 6");

  // A value already parsed has no text behind it, so the error names the field without a line or
  // column.
  auto v = json::from_value<Region>(nlohmann::json{{"x", 1}, {"y", 2}, {"w", 3}});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "missing field `h`");
  auto w = json::from_value<std::vector<Region>>(nlohmann::json::parse("[[0.1,0.2,0.3,0.4]]"));
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)[0].y, 0.2);
}

TEST(JsonValue, SyntaxFaultsWithTheirPlaces) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e1", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e99999]", "number out of range at line 1 column 11"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]\xFF", "trailing characters at line 1 column 4"},
      {"\xFF", "expected value at line 1 column 1"},
      // Invalid UTF-8 inside a string is found once the string is complete.
      {"[\"a\xC3(\"]", "invalid unicode code point at line 1 column 6"},
      {"{\"\xED\xA0\x80\":1}", "invalid unicode code point at line 1 column 6"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(any_fault(c.in), c.want) << c.in;
}

TEST(JsonValue, IntegersAreToldFromFloats) {
  struct Case {
    const char* in;
    nlohmann::json::value_t type;
  };
  using V = nlohmann::json::value_t;
  // A number is an integer if it has no fraction or exponent and fits 64 bits; -0 becomes a float
  // to keep its sign. One step past either limit, 2^64 or -2^63-1, gives a float instead of an
  // error. A number too small for a double, such as 1e-400, is accepted as zero, while one too
  // large is refused.
  const Case cases[] = {
      {"3", V::number_unsigned},
      {"-3", V::number_integer},
      {"3.0", V::number_float},
      {"1e2", V::number_float},
      {"-0", V::number_float},
      {"18446744073709551615", V::number_unsigned},
      {"18446744073709551616", V::number_float},
      {"-9223372036854775808", V::number_integer},
      {"-9223372036854775809", V::number_float},
      {"1e-400", V::number_float},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().text();
    EXPECT_EQ(r->type(), c.type) << c.in;
  }
  // Zero and minus zero compare equal, so the sign has to be tested by itself.
  EXPECT_TRUE(std::signbit(json::parse("-0")->get<double>()));
  EXPECT_EQ(json::parse("-1e-400")->get<double>(), 0.0);
  EXPECT_EQ(json::parse("5e-324")->get<double>(), 5e-324);
  EXPECT_EQ(json::parse("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
}

TEST(JsonValue, StringsObjectsAndFirstValue) {
  // In a plain value the last of two equal keys wins, so a is 2, whereas a record refuses the
  // repeat. The two surrogate escapes join into one character of four bytes.
  auto r = json::parse(" {\"b\":[true,null,\"\\ud83d\\ude00\\u00e4\\/\"],\"a\":1,\"a\":2} ");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->dump(), "{\"a\":2,\"b\":[true,null,\"\xF0\x9F\x98\x80\xC3\xA4/\"]}");

  std::size_t used = 0;
  // The list left open after the first value does no harm here, but the same text fails in
  // json::parse, which accepts nothing behind the value.
  auto f = json::parse_first("[1] [2", json::default_depth, &used);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, nlohmann::json::array({1}));
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(json::parse("[1] [2").error().text(), "trailing characters at line 1 column 5");
}

TEST(JsonValue, NestingIsLimited) {
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // By default 127 levels may be open at once, and the fault is reported at the bracket that opens
  // level 128.
  EXPECT_TRUE(json::parse(nest(127)));
  EXPECT_EQ(json::parse(nest(128)).error().text(), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(json::parse(nest(128), 128));
  EXPECT_FALSE(json::parse(nest(129), 128));
  // Objects count as well, and so do values that a record skips.
  std::string objs;
  for (int i = 0; i < 128; ++i) objs += "{\"a\":";
  objs += "1" + std::string(128, '}');
  EXPECT_EQ(json::parse(objs).error().message, "recursion limit exceeded");
  // The record is level 1, so its `any` value may hold 125 more levels below its own.
  auto in_record = [&](int n) { return "{\"id\":\"a\",\"text\":\"b\",\"any\":" + nest(n) + "}"; };
  // With the record as level 1, 126 nested arrays reach the limit of 127 exactly, and one more
  // exceeds it.
  EXPECT_TRUE(json::read<Item>(in_record(126)));
  EXPECT_EQ(json::read<Item>(in_record(127)).error().message, "recursion limit exceeded");
  // The record does not know z, yet the depth of its value still counts.
  EXPECT_EQ(json::read<Loose>("{\"a\":\"\",\"z\":" + nest(127) + "}").error().message, "recursion limit exceeded");
}

TEST(JsonValue, ErrorKinds) {
  EXPECT_EQ(json::parse("[1,").error().category(), json::Category::eof);
  EXPECT_EQ(json::parse("[1 1]").error().category(), json::Category::syntax);
  EXPECT_EQ(json::read<Loose>("{}").error().category(), json::Category::data);
  EXPECT_TRUE(json::parse("\"\\alpha\"").error().is_escape_fault());
  EXPECT_TRUE(json::parse("\"\\ud800x\"").error().is_escape_fault());
  // The text ends before the four hex digits are complete, which counts as an early end of input
  // and not as a bad escape.
  EXPECT_FALSE(json::parse("\"\\u00\"").error().is_escape_fault());
}

TEST(JsonText, FloatsPrintInTheirShortestForm) {
  struct Case {
    double d;
    const char* want;
  };
  // A whole number gets .0 so that it reads back as a float. Plain notation reaches up to 1e15 and
  // down to 1e-5; 1e16 and 1e-6 switch to an exponent.
  const Case cases[] = {
      {1.5, "1.5"},       {3.0, "3.0"},         {100.0, "100.0"},
      {-0.0, "-0.0"},     {0.1, "0.1"},         {123.456, "123.456"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e300, "1.5e300"},
      {0.0001, "0.0001"}, {1e-5, "0.00001"},    {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"}, {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_float(c.d), c.want) << c.want;
}

// Values built in C++ can hold bytes that are not UTF-8 (a name cut inside a character, a
// file of another encoding); writing them must not throw where a store write depends on it.
TEST(JsonDump, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  const std::string cut = "Zo\xC3";  // the second byte of the o-umlaut missing
  // Shows that the library's own dump throws on this text with its default settings, which
  // json::dump has to avoid.
  EXPECT_THROW((void)nlohmann::json(cut).dump(), nlohmann::json::type_error);
  // The three bytes EF BF BD are U+FFFD, the replacement character, here in place of the stray C3.
  EXPECT_EQ(json::dump(nlohmann::json{{"name", cut}}), "{\"name\":\"Zo\xEF\xBF\xBD\"}");
  // An ordered_json keeps the order of insertion, so z must stay before a in the output.
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = "\xFF";
  EXPECT_EQ(json::dump(ordered), "{\"z\":1,\"a\":\"\xEF\xBF\xBD\"}");
}

// The quick test that lets readers skip a parse: it may say yes wrongly, never no.
TEST(JsonAccess, AKeyThatMayBeThereIsNeverMissed) {
  struct Case {
    std::string_view text;
    bool may;
  };
  const Case cases[] = {
      {"{}", false},
      {R"({"de":{"title":"ten men"}})", false},  // the letters inside a text
      {R"({"de":{"title":"en"}})", true},        // a text that is the key's name: parsed
      {R"({"de":"x","ent":1,"fen":2})", false},  // inside longer keys
      {R"({"en":{"title":"x"}})", true},
      {R"({"de":{"en":1}})", true},              // deeper down
      {R"({"de":"say \"en\""})", false},
      {R"({"de":"x\"en"})", true},               // a text that looks like the key: parsed
      {R"({"\u0065n":{"title":"x"}})", true},    // spelt with an escape
      {R"({"\u00e9":1})", true},
      {"", false},
      {R"("en")", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::may_have_key(c.text, "en"), c.may) << c.text;
    // A no is checked against a real parse, because a reader that trusts a wrong no would miss the
    // key. Empty text is left out, as nlohmann::json::parse throws on it.
    if (!c.may && !c.text.empty()) {
      auto v = nlohmann::json::parse(c.text);
      EXPECT_FALSE(v.contains("en")) << c.text;
      if (v.contains("de") && v["de"].is_object()) {
        EXPECT_FALSE(v["de"].contains("en")) << c.text;
      }
    }
  }
}

}  // namespace
