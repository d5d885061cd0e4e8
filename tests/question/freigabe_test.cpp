/*
 * Checks the switch that holds back newer question types, choice images and questions from
 * participants. The switch is read from a JSON document, and the checks return no value when a
 * feature is allowed or a message in the current language when it is refused. Calls without a
 * leading bool use the switch of this build; calls with one are given the value directly, so
 * refusals can be tested while the switch is on.
 */
#include "i18n.hpp"
#include "question/freigabe.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hw::test {
using nlohmann::json;

TEST(Freigabe, SwitchIsOnInThisBuildAndAllowsEverything) {
  EXPECT_TRUE(freigabe::read_neue_funktionen());
  const json with_images = json::parse(R"({"choices":[{"id":"a","image":"ab.png"}]})");
  EXPECT_EQ(freigabe::check_question("hotspot", with_images), std::nullopt);
  EXPECT_EQ(freigabe::check_question("scale", json::object()), std::nullopt);
  EXPECT_EQ(freigabe::check_qa_wall(), std::nullopt);
}

TEST(Freigabe, SwitchValueOfADocument) {
  // Only the JSON value true switches on; the text "true", an absent key, a document cut short or
  // one that is no object leaves it off.
  EXPECT_TRUE(freigabe::switch_of(R"({"_hinweis":"x","neueFunktionen":true})"));
  EXPECT_FALSE(freigabe::switch_of(R"({"neueFunktionen":false})"));
  EXPECT_FALSE(freigabe::switch_of(R"({"neueFunktionen":"true"})"));
  EXPECT_FALSE(freigabe::switch_of(R"({"_hinweis":"x"})"));
  EXPECT_FALSE(freigabe::switch_of(R"({"neueFunktionen":true)"));
  EXPECT_FALSE(freigabe::switch_of("[true]"));
}

TEST(Freigabe, SwitchedOffRefusesTheNewerFeatures) {
  i18n::set_language("de");
  const std::string type_de = "Dieser Fragetyp ist in dieser Version noch nicht freigegeben: „";
  const std::string images_de = "Bilder als Antwortoptionen sind in dieser Version noch nicht freigegeben";
  struct Case { const char* qtype; const char* options; std::optional<std::string> message; };
  // The type is judged before the images, so hotspot gets the type message despite its image.
  // Blank, null or non-text image values do not count as images, nor does a choice that is no
  // object.
  const Case cases[] = {
      {"scale", "{}", type_de + "scale“"},
      {"wordcloud", "{}", type_de + "wordcloud“"},
      {"hotspot", R"({"choices":[{"image":"x.png"}]})", type_de + "hotspot“"},
      {"mc_single", R"({"choices":[{"id":"a"},{"id":"b","image":"b.png"}]})", images_de},
      {"poll", R"({"choices":[{"image":""},{"image":" \t "},{"image":null},{"image":5},"x"]})", std::nullopt},
      {"mc_single", R"({"choices":"x.png"})", std::nullopt},
      {"open", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(freigabe::check_question(false, c.qtype, json::parse(c.options)), c.message) << c.qtype << c.options;
  }
  EXPECT_EQ(freigabe::check_qa_wall(false), "Rückfragen sind in dieser Version noch nicht freigegeben");

  i18n::set_language("en");
  EXPECT_EQ(freigabe::check_question(false, "scale", json::object()),
            "This question type is not yet available in this version: „scale“");
  EXPECT_EQ(freigabe::check_question(false, "mc_multi", json::parse(R"({"choices":[{"image":"b"}]})")),
            "Images as answer options are not yet available in this version");
  EXPECT_EQ(freigabe::check_qa_wall(false), "Questions from participants are not yet available in this version");
  i18n::set_language("de");
}

}  // namespace hw::test
