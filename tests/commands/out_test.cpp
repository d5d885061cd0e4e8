// Texts in answers are written as the JSON library writes them, broken UTF-8 replaced.
#include <nlohmann/json.hpp>

#include "commands/out.hpp"
#include "json/json.hpp"

namespace hw::commands {
namespace {

TEST(AnswerText, WritesTextsAsTheJsonLibraryDoes) {
  const std::string cases[] = {
      "",
      "Frage 17",
      "Größe · 😀 €",
      "\"quoted\" and \\back\\slash",
      std::string("\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x7f", 10),
      "line\nbreak\ttab",
      "\xC3",              // cut-off sequence at the end
      "a\xC3(b",           // cut off inside
      "\xED\xA0\x80",      // a surrogate
      "\xC0\xAF",          // overlong
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xFF\xFE ok",
      "\xEF\xBF\xBD genuine replacement",
  };
  for (const auto& s : cases) {
    Out o;
    write_string(o, s);
    EXPECT_EQ(o.text, json::dump(nlohmann::json(s))) << nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace hw::commands
