/*
 * Pins the JSON form of a handout in both directions and how a file entry is built from upload
 * metadata. Handout::to_value writes the form and Handout::deserialize reads it back, giving
 * either a value or an error with a message. A table of JSON texts fixes how strict the reader is,
 * and the checks after it look at what some accepted texts turn into. FileItem::from_upload is the
 * lenient counterpart: wrong or absent members become defaults instead of an error.
 */
#include "session/protocol.hpp"

#include <gtest/gtest.h>

namespace hw::session {
using nlohmann::json;

TEST(Handout, SavedFormRoundTrips) {
  // The text is left empty on purpose: the expected JSON below has no text key, so an empty text
  // is dropped when writing.
  const Handout h{FilesMsg{3, "", {FileItem{"datei/x.png", "x.png", "image/png", 2048}}},
                  HandoutAn::gruppen({"group-free-A", "group-free-B"}), 1700000000000, 12};
  const json v = h.to_value();
  EXPECT_EQ(v, json::parse(R"({"msg":{"id":3,"files":[{"path":"datei/x.png","name":"x.png","mime":"image/png","size":2048}]},
                               "an":{"Gruppen":["group-free-A","group-free-B"]},"sent_ms":1700000000000,"empfaenger":12})"));
  // Comparing the returned expected with a plain Handout holds only if reading succeeded, so no
  // separate success check is needed.
  EXPECT_EQ(Handout::deserialize(v), h);
  // The recipient form has two shapes: a bare string for everybody, and an object with one key for
  // a list of groups or persons.
  EXPECT_EQ(HandoutAn::alle().to_value(), "Alle");
}

TEST(Handout, ReadingTable) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Ids must fit 32 bits, so 4294967295 passes and 4294967296 fails. Numbers written as 1.0 or 1e3
  // parse as floating point and are refused although their value is whole. Structures may also
  // come as arrays with the members in order.
  const Case cases[] = {
      // FilesMsg without text reads with an empty text; extra keys are ignored.
      {R"({"msg":{"id":3,"files":[]},"an":"Alle","sent_ms":1,"empfaenger":0,"extra":[1]})", true},
      {R"({"msg":{"id":4294967295,"files":[],"x":null},"an":"Alle","sent_ms":1,"empfaenger":0})", true},
      {R"({"msg":[5,"t",[["p","n","m",1]]],"an":{"Personen":["c1"]},"sent_ms":1,"empfaenger":1})", true},
      {R"([{"id":1,"files":[]},"Alle",1,0])", true},
      {R"({"msg":{"id":4294967296,"files":[]},"an":"Alle","sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":"Alle","empfaenger":0})", false},            // no sent_ms
      {R"({"msg":{"id":3,"files":[]},"an":"Alle","sent_ms":1.0,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":"Alle","sent_ms":-1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":"Alle","sent_ms":"1","empfaenger":0})", false},
      {R"({"msg":{"id":3},"an":"Alle","sent_ms":1,"empfaenger":0})", false},           // no files
      {R"({"msg":{"id":3,"text":null,"files":[]},"an":"Alle","sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[{"path":"p","name":"n","size":1}]},"an":"Alle","sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":"Gruppen","sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":{"Gruppen":[],"Personen":[]},"sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":{"Alle":[]},"sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":{"Personen":[1]},"sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":"alle","sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":"Alle","sent_ms":1e3,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":null,"sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[]},"an":"Alle","sent_ms":1,"empfaenger":null})", false},
      {R"({"msg":{"id":3,"files":[{"path":null,"name":"n","mime":"m","size":1}]},"an":"Alle","sent_ms":1,"empfaenger":0})", false},
      {R"({"msg":{"id":3,"files":[{"path":"p","name":"n","mime":"m","size":1,"ref":{"x":1}}]},"an":"Alle","sent_ms":1,"empfaenger":0})", true},
      {R"({"msg":{"id":-3,"files":[]},"an":"Alle","sent_ms":1,"empfaenger":0})", false},
  };
  for (const auto& c : cases) {
    auto h = Handout::deserialize(json::parse(c.text));
    EXPECT_EQ(h.has_value(), c.ok) << c.text << (h ? "" : " -> " + h.error().message());
  }
  // Rows 0 and 2 are picked by position, so a row inserted above them changes what is checked
  // here.
  auto h = Handout::deserialize(json::parse(cases[0].text)).value();
  EXPECT_EQ(h.msg.id, 3u);
  EXPECT_EQ(h.msg.text, "");
  EXPECT_EQ(h.an, HandoutAn::alle());
  auto p = Handout::deserialize(json::parse(cases[2].text)).value();
  EXPECT_EQ(p.an, HandoutAn::personen({"c1"}));
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(p.msg.files.at(0), (FileItem{"p", "n", "m", 1}));
  EXPECT_EQ(Handout::deserialize(json::parse(R"({"msg":{"id":3,"files":[]},"an":"Alle","empfaenger":0})")).error().message(),
            "missing field `sent_ms`");
}

TEST(Handout, FileItemFromUpload) {
  const std::string ref = std::string(64, 'a') + ".png";
  EXPECT_EQ(FileItem::from_upload(json{{"ref", ref}, {"name", "b.png"}, {"mime", "image/png"}, {"size", 2048}}),
            (FileItem{"datei/" + ref, "b.png", "image/png", 2048}));
  // A number as ref leaves just the path prefix, and a fractional size becomes 0 rather than being
  // rounded.
  EXPECT_EQ(FileItem::from_upload(json{{"ref", 5}, {"size", 1.5}}), (FileItem{"datei/", "", "", 0}));
  EXPECT_EQ(FileItem::from_upload(json{{"ref", ref}, {"name", nullptr}, {"size", -5}}), (FileItem{"datei/" + ref, "", "", 0}));
  EXPECT_EQ(FileItem::from_upload(json("datei.png")), (FileItem{"datei/", "", "", 0}));
}

}  // namespace hw::session
