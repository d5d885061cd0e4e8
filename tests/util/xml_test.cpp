#include "util/xml.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace xml = hw::util::xml;

namespace {

// The events of a document as one line: <name a=v>, text in quotes, </name>.
std::string events(xml::Reader& r) {
  std::string out;
  for (;;) {
    auto ev = r.next();
    if (!ev) return out + "error " + ev.error().message();
    switch (*ev) {
      case xml::Event::start:
        out += "<" + std::string(r.name());
        for (const auto& a : r.attributes()) out += " " + a.name + "=" + a.value;
        out += ">";
        break;
      case xml::Event::end:
        out += "</" + std::string(r.name()) + ">";
        break;
      case xml::Event::text:
        out += "'" + r.text() + "'";
        break;
      case xml::Event::done:
        return out;
    }
  }
}

// A source handing out `doc` `step` bytes at a time.
xml::Source pieces(std::string doc, std::size_t step) {
  auto at = std::make_shared<std::size_t>(0);
  return [doc = std::move(doc), step, at](char* buf, std::size_t size) -> hw::Result<std::size_t> {
    const std::size_t n = std::min({size, step, doc.size() - *at});
    std::copy_n(doc.data() + *at, n, buf);
    *at += n;
    return n;
  };
}

TEST(XmlReader, GivesTagsTextAndAttributesDecoded) {
  const std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- head -->\n"
      "<x:row r='1' t=\"a&amp;b &lt;&#65;&#x20AC;\" q=\"1>0\tx\">"
      "a&gt;b<![CDATA[<raw&>]]><c/><d  ></d >\r\nz</x:row>\n";
  const std::string want =
      "<x:row r=1 t=a&b <A€ q=1>0 x>'a>b''<raw&>'<c></c><d></d>'\nz'</x:row>";
  xml::Reader whole{std::string_view(doc)};
  EXPECT_EQ(events(whole), want);
  // Read in pieces of every small size, tokens cut anywhere give the same events.
  for (std::size_t step : {1u, 2u, 3u, 7u, 64u}) {
    xml::Reader r(pieces(doc, step));
    EXPECT_EQ(events(r), want) << step;
  }

  xml::Reader r("<a:b xmlns:a='u' k='v'>t</a:b>");
  ASSERT_EQ(*r.next(), xml::Event::start);
  EXPECT_EQ(r.local_name(), "b");
  EXPECT_EQ(r.attribute("k"), "v");
  EXPECT_FALSE(r.attribute("x"));
  EXPECT_EQ(r.depth(), 1u);
}

TEST(XmlReader, RefusesMalformedAndUnsupportedDocuments) {
  struct Case {
    const char* doc;
    const char* error;
  };
  const Case cases[] = {
      {"<a><b></a>", "XML error at offset 6: </a> where </b> was expected"},
      {"<a>", "XML error at offset 3: <a> is not closed"},
      {"</a>", "XML error at offset 0: </a> without a start tag"},
      {"<a/><b/>", "XML error at offset 4: a second root element"},
      {"x<a/>", "XML error at offset 0: text outside the root element"},
      {"", "XML error at offset 0: no root element"},
      {"<a k=v/>", "XML error at offset 3: an unquoted attribute value"},
      {"<a k='1' k='2'/>", "XML error at offset 9: attribute k given twice"},
      {"<a k='1'j='2'/>", "XML error at offset 8: attributes must be separated by white space"},
      {"<a>&nbsp;</a>", "XML error at offset 3: unknown entity &nbsp;"},
      {"<a>&#0;</a>", "XML error at offset 3: unknown entity &#0;"},
      {"<a>&amp</a>", "XML error at offset 3: unknown entity &amp;"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "XML error at offset 0: document type declarations are not supported"},
      {"<a><!-- open</a>", "XML error at offset 3: a comment is not closed"},
      {"<a <b/>", "XML error at offset 0: '<' inside a tag"},
      {"<a", "XML error at offset 0: a tag is not closed"},
      {"<1a/>", "XML error at offset 0: a tag without a valid name"},
  };
  for (const auto& c : cases) {
    xml::Reader r{std::string_view(c.doc)};
    const std::string got = events(r);
    EXPECT_TRUE(got.ends_with(std::string("error ") + c.error)) << c.doc << " gave " << got;
    auto again = r.next();  // the error stays
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), c.error);
  }
}

// One element of many attributes: each compared with all before it took minutes for
// 300,000 (3 MB). At most 4,096 are read, in time linear in the tag, and a name given
// twice is still found past the first few, wherever it stands.
TEST(XmlReader, ManyAttributesAreCheckedInLinearTimeUpToTheirBound) {
  constexpr int kAttributes = 4096;
  std::string tag = "<a";
  for (int i = 0; i < kAttributes; ++i) tag += " k" + std::to_string(i) + "='v'";
  const std::string doc = tag + "/>";
  xml::Reader r{std::string_view(doc)};
  auto ev = r.next();
  ASSERT_TRUE(ev.has_value()) << ev.error().message();
  EXPECT_EQ(r.attributes().size(), std::size_t{kAttributes});
  EXPECT_EQ(r.attributes().back().name, "k" + std::to_string(kAttributes - 1));

  const std::string one_more = tag + " k" + std::to_string(kAttributes) + "=''/>";
  xml::Reader past{std::string_view(one_more)};
  EXPECT_TRUE(events(past).ends_with("more than 4096 attributes on one element"));
  // Three hundred thousand, as the file that took minutes: refused at once.
  std::string huge = "<a";
  for (int i = 0; i < 300000; ++i) huge += " k" + std::to_string(i) + "='v'";
  huge += "/>";
  const auto started = std::chrono::steady_clock::now();
  xml::Reader refused{std::string_view(huge)};
  EXPECT_FALSE(refused.next().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  for (const std::string& again : {std::string("k0"), std::string("k15"), std::string("k16"),
                                   "k" + std::to_string(kAttributes - 2)}) {
    std::string with_twice = "<a";
    for (int i = 0; i < kAttributes - 1; ++i) with_twice += " k" + std::to_string(i) + "='v'";
    with_twice += " " + again + "='w'/>";
    xml::Reader twice{std::string_view(with_twice)};
    EXPECT_TRUE(events(twice).ends_with("attribute " + again + " given twice")) << again;
  }
  xml::Reader seventeen{std::string_view("<a a='' b='' c='' d='' e='' f='' g='' h='' i='' j='' k='' l='' m='' n='' "
                                         "o='' p='' q='' b=''/>")};
  EXPECT_TRUE(events(seventeen).ends_with("attribute b given twice"));
}

TEST(XmlReader, BoundsWhatItHoldsAndReportsTheSource) {
  // A run of text longer than the token limit is refused, not buffered.
  xml::Reader big(pieces("<a>" + std::string(300 * 1024, 'x') + "</a>", 1 << 20), 128 * 1024);
  EXPECT_TRUE(events(big).ends_with("a tag or text longer than 131072 bytes"));
  // Many small tokens pass a small limit: only the current one is kept.
  std::string many = "<a>";
  for (int i = 0; i < 20000; ++i) many += "<c r='" + std::to_string(i) + "'>v</c>";
  many += "</a>";
  // Tags cut at every place by the refills: steps that are not multiples of anything.
  for (std::size_t step : {97u, 101u, 103u, 107u, 109u, 113u, 4093u, 65536u}) {
    xml::Reader r(pieces(many, step), 1024);
    std::size_t starts = 0, ends = 0;
    for (;;) {
      auto ev = r.next();
      ASSERT_TRUE(ev.has_value()) << step << ": " << ev.error().message();
      if (*ev == xml::Event::done) break;
      starts += *ev == xml::Event::start;
      ends += *ev == xml::Event::end;
      if (*ev == xml::Event::start && r.name() == "c") {
        ASSERT_EQ(r.attribute("r"), std::to_string(starts - 2));
      }
    }
    EXPECT_EQ(starts, 20001u) << step;
    EXPECT_EQ(ends, 20001u) << step;
  }

  xml::Reader failing([](char*, std::size_t) -> hw::Result<std::size_t> {
    return hw::fail(hw::AppError::invalid("zip: CRC error"));
  });
  EXPECT_EQ(events(failing), "error XML error at offset 0: zip: CRC error");
}

}  // namespace
