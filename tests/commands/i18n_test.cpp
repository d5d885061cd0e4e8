// The interface language: normalising codes, picking texts, catalogues and the texts
// built on the same rule.
#include "i18n.hpp"

namespace hw::i18n {
namespace {

// Tests how the interface language decides which text the program shows. The language is one
// process-wide value: set_lang stores a normalised code, and tr, decimal_separator and
// network_error_text follow it on their next call. Tests that change it hold a Restore, whose
// destructor sets German again, so the test that expects German without setting it passes in
// whatever order they run. The catalogue tests hand their catalogues to pick and normalise
// directly.
struct Restore {
  ~Restore() { set_lang("de"); }
};

TEST(Language, CodesAreNormalisedAndPickTheirText) {
  Restore r;
  struct Case {
    std::string code, stored, text, sep;
  };
  const std::vector<Case> cases{
      {"DE", "de", "Ja", ","},        {"de-AT", "de", "Ja", ","},   {"  en-GB ", "en", "Yes", "."},
      {"EN-us", "en", "Yes", "."},    {"de-CH", "de", "Ja", ","},   {"fr-FR", "fr", "Yes", ","},
      {"it", "it", "Yes", ","},       {" \u3000 ", "", "Yes", ","},  {"en", "en", "Yes", "."},
  };
  for (const auto& c : cases) {
    set_lang(c.code);
    EXPECT_EQ(current_lang(), c.stored) << c.code;
    EXPECT_EQ(tr("Ja", "Yes"), c.text) << c.code;
    EXPECT_EQ(decimal_separator(), c.sep) << c.code;
  }
}

TEST(Language, GermanUntilThePagesSetIt) {
  EXPECT_EQ(current_lang(), "de");
  EXPECT_EQ(tr("Eintrag nicht gefunden", "Entry not found"), "Eintrag nicht gefunden");
}

TEST(Catalogues, TranslationsAndTheirFallbacks) {
  auto cats = build_catalogues({
      {"it.json", R"({"Ja":"Sì","Nein":"   ","Sofortfragen":"Domande istantanee"})"},
      {"fr.json", R"(["not", "an object"])"},
      {"es.json", R"({"Ja": 5})"},
      {"README.md", "translators"},
      {"pt.json", std::string("{\"Ja\":\"\xff\"}")},
  });
  EXPECT_EQ(cats.size(), 3u);  // it, fr, es; pt is no UTF-8, the README no catalogue
  // The catalogue's code comes from the file name, "it.json" serving "it".
  EXPECT_EQ(pick(cats, "it", "Ja", "Yes"), "Sì");
  EXPECT_EQ(pick(cats, "it-CH", "Ja", "Yes"), "Sì");        // by the part before "-"
  EXPECT_EQ(pick(cats, "it", "Nein", "No"), "No");          // blank translation dropped
  EXPECT_EQ(pick(cats, "it", "Vielleicht", "Maybe"), "Maybe");
  EXPECT_EQ(pick(cats, "fr", "Ja", "Yes"), "Yes");          // not an object of strings
  EXPECT_EQ(pick(cats, "es", "Ja", "Yes"), "Yes");
  // German needs no catalogue, because the first text is itself the German one and serves as the
  // lookup key.
  EXPECT_EQ(pick(cats, "de", "Ja", "Yes"), "Ja");
  EXPECT_EQ(normalise(cats, "IT"), "it");
  EXPECT_EQ(name_variants(cats, "Sofortfragen", "Instant questions"),
            (std::vector<std::string>{"Domande istantanee", "Instant questions", "Sofortfragen"}));
  EXPECT_EQ(name_variants("Sofortfragen", "Instant questions"),
            (std::vector<std::string>{"Instant questions", "Sofortfragen"}));
  // Equal names collapse into one entry.
  EXPECT_EQ(name_variants("Session", "Session"), (std::vector<std::string>{"Session"}));
}

TEST(NetworkErrorText, EachKindHasItsText) {
  Restore r;
  set_lang("en");
  using K = NetFailure::Kind;
  using I = NetFailure::Io;
  auto nf = [](K k, int status = 0, I io = I::other, int os = 0, std::string text = "") {
    NetFailure f;
    f.kind = k;
    f.status = status;
    f.io = io;
    f.os_code = os;
    f.text = std::move(text);
    return f;
  };
  struct Case {
    NetFailure f;
    std::string want;
  };
  // For Kind::io with Io::other, the system code is looked at and then the text: 11001 gives the
  // unknown-server message, while 11003 falls through to the generic one with the text in
  // brackets. The brace-initialised row has code 0 and is recognised by its text alone.
  const std::vector<Case> cases{
      {nf(K::http_status, 503), "The server does not deliver the file (HTTP 503)"},
      {nf(K::io, 0, I::connection_refused), "The connection was refused — no service is running at this address"},
      {nf(K::io, 0, I::unexpected_eof), "The connection was interrupted"},
      {nf(K::io, 0, I::network_down), "The network is unreachable — check the internet connection"},
      {nf(K::io, 0, I::timed_out), "Timed out — the server does not respond"},
      {nf(K::timeout), "Timed out — the server does not respond"},
      {nf(K::io, 0, I::other, 11001), "The server name is unknown — check the address and the internet connection"},
      {nf(K::io, 0, I::other, 11003, "refused"), "Network error (refused)"},
      {{K::io, 0, I::other, 0, "failed to lookup address information: x"},
       "The server name is unknown — check the address and the internet connection"},
      {nf(K::host_not_found), "The server name is unknown — check the address and the internet connection"},
      {nf(K::connect_failed), "The connection could not be established"},
      {nf(K::other, 0, I::other, 0, "tls"), "Network error (tls)"},
  };
  for (const auto& c : cases) EXPECT_EQ(network_error_text(c.f), c.want);
  set_lang("de");
  EXPECT_EQ(network_error_text(nf(K::http_status, 404)), "Der Server liefert die Datei nicht (HTTP 404)");
}

}  // namespace
}  // namespace hw::i18n
