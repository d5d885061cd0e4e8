/*
 * Supplies SQLite with an order for names and a function that builds a cloze body, both as C
 * callbacks registered on a connection. For the order, the collation callback repairs the two
 * texts and hands them to the name comparison, which folds each into a key, compares the keys with
 * numbers by value and settles a tie by the names' bytes. For the function, both arguments are
 * checked, the variants parsed leniently and the finished text copied into SQLite. No state is
 * kept between calls.
 */
#include "store/core/functions.hpp"

#include <charconv>
#include <sqlite3.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "json/lenient.hpp"
#include "question/cloze.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::store {

namespace {

// The folded form of a lower-case letter with a diacritic, or nullptr to keep it.
const char* fold_letter(char32_t c) {
  // The bounds are the smallest and largest code points listed below, so a letter added outside
  // them needs the bounds moved too. Capitals in this range are not listed; the caller has to
  // lower-case first.
  if (c < 0xDF || c > 0x21B) return nullptr;
  switch (c) {
    case 0xDF: return "ss";
    case 0xE6: return "ae";
    case 0xFE: return "th";
    case 0x153: return "oe";
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5:
    case 0x101: case 0x103: case 0x105: return "a";
    case 0xE7: case 0x107: case 0x109: case 0x10B: case 0x10D: return "c";
    case 0xF0: case 0x10F: case 0x111: return "d";
    case 0xE8: case 0xE9: case 0xEA: case 0xEB:
    case 0x113: case 0x115: case 0x117: case 0x119: case 0x11B: return "e";
    case 0x11D: case 0x11F: case 0x121: case 0x123: return "g";
    case 0x125: case 0x127: return "h";
    case 0xEC: case 0xED: case 0xEE: case 0xEF:
    case 0x129: case 0x12B: case 0x12D: case 0x12F: case 0x131: return "i";
    case 0x135: return "j";
    case 0x137: return "k";
    case 0x13A: case 0x13C: case 0x13E: case 0x140: case 0x142: return "l";
    case 0xF1: case 0x144: case 0x146: case 0x148: return "n";
    case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6: case 0xF8:
    case 0x14D: case 0x14F: case 0x151: return "o";
    case 0x155: case 0x157: case 0x159: return "r";
    case 0x15B: case 0x15D: case 0x15F: case 0x161: case 0x219: return "s";
    case 0x163: case 0x165: case 0x167: case 0x21B: return "t";
    case 0xF9: case 0xFA: case 0xFB: case 0xFC:
    case 0x169: case 0x16B: case 0x16D: case 0x16F: case 0x171: case 0x173: return "u";
    case 0x175: return "w";
    case 0xFD: case 0xFF: case 0x177: return "y";
    case 0x17A: case 0x17C: case 0x17E: return "z";
    default: return nullptr;
  }
}

// SQLite passes lengths because the texts need not be NUL-terminated. Only the sign of the result
// counts.
int collate_names(void*, int na, const void* a, int nb, const void* b) {
  try {
    std::string x = text::make_valid({static_cast<const char*>(a), static_cast<std::size_t>(na)});
    std::string y = text::make_valid({static_cast<const char*>(b), static_cast<std::size_t>(nb)});
    auto c = compare_names(x, y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  } catch (...) {
    return 0;  // out of memory: SQLite's callback cannot fail
  }
}

// Reads argument `i` of hw_cloze_body: NULL gives nullopt; a text that is valid UTF-8
// gives the text; anything else sets the error and returns false.
bool text_argument(sqlite3_context* ctx, sqlite3_value* v, int i, std::optional<std::string_view>& out) {
  int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    out.reset();
    return true;
  }
  if (type == SQLITE_TEXT) {
    // The text is fetched before its byte count, so that the count belongs to the UTF-8 form. The
    // view points into SQLite's value and must not outlive the callback.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    std::string_view s(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
    if (text::valid_utf8(s)) {
      out = s;
      return true;
    }
  }
  // Arguments are counted from 1 in the message: index 0 is reported as argument 1.
  std::string msg = "hw_cloze_body: argument " + util::decimal(i + 1) +
                    (type == SQLITE_TEXT ? " is not valid UTF-8" : " must be text or NULL");
  sqlite3_result_error(ctx, msg.c_str(), -1);
  return false;
}

// Exceptions become SQL errors here, as they must not unwind through SQLite's C frames.
void cloze_body_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_error(ctx, "hw_cloze_body: two arguments expected", -1);
    return;
  }
  try {
    std::optional<std::string_view> body, variants;
    // Both arguments are checked before the NULL test, so a bad second one always fails.
    if (!text_argument(ctx, argv[0], 0, body) || !text_argument(ctx, argv[1], 1, variants)) return;
    if (!body) {
      sqlite3_result_null(ctx);
      return;
    }
    nlohmann::json parsed;  // null
    if (variants) {
      parsed = ::hw::json::parse_lenient_or(*variants, nullptr);
    }
    std::string out = cloze::cloze_body(*body, parsed);
    if (out.size() > static_cast<std::size_t>(INT_MAX)) {
      sqlite3_result_error_toobig(ctx);
      return;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `out` is destroyed on
    // return.
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

}  // namespace

// ASCII takes a short path; other characters are lower-cased first, which can give several code
// points, and each is then folded by itself. "Größe 2" becomes "grosse 2".
std::string fold_name(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (char32_t c : text::decode(name)) {
    if (c < 0x80) {
      key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      continue;
    }
    for (char32_t l : text::lower_char(c)) {
      if (const char* f = fold_letter(l)) {
        key += f;
      } else {
        text::append_utf8(key, l);
      }
    }
  }
  return key;
}

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Bytewise, except that runs of digits compare by their value (Gruppe 2 before Gruppe 10).
std::strong_ordering compare_with_numbers(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (ascii_digit(a[i]) && ascii_digit(b[j])) {
      // The runs are compared as text, so a number of any length cannot overflow. Without leading
      // zeros the longer run is the larger: "02" against "10" becomes "2" against "10", and one
      // digit is less than two.
      std::size_t ei = i, ej = j;
      while (ei < a.size() && ascii_digit(a[ei])) ++ei;
      while (ej < b.size() && ascii_digit(b[ej])) ++ej;
      std::string_view x = a.substr(i, ei - i), y = b.substr(j, ej - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
      // Equal values may differ in length, as "007" and "7" do, so the two positions move on
      // separately.
      i = ei;
      j = ej;
      continue;
    }
    // Plain char may be signed, which would put UTF-8 bytes from 0x80 up before ASCII.
    if (auto c = static_cast<unsigned char>(a[i]) <=> static_cast<unsigned char>(b[j]); c != 0) return c;
    ++i;
    ++j;
  }
  // What remains is compared, not the whole lengths: for "07" and "7a" that is 0 against 1, so
  // "07" comes first.
  return (a.size() - i) <=> (b.size() - j);
}

}  // namespace

std::strong_ordering compare_names(std::string_view a, std::string_view b) {
  // Names such as "07" and "7" tie here and are separated by their bytes, '0' before '7'.
  if (auto c = compare_with_numbers(fold_name(a), fold_name(b)); c != 0) return c;
  // std::string_view compares bytes as unsigned char, the shorter first on a prefix.
  return a <=> b;
}

std::expected<void, DbError> register_name_collation(sqlite3* db) {
  // An index built with this collation stores its order, so a change to the folding or the
  // comparison would require a REINDEX.
  int rc = sqlite3_create_collation_v2(db, "HW_NAME", SQLITE_UTF8, nullptr, collate_names, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
  return {};
}

std::expected<void, DbError> register_cloze_function(sqlite3* db) {
  // SQLITE_DETERMINISTIC holds only while the result depends on nothing but the arguments;
  // SQLITE_INNOCUOUS also lets triggers and views call the function when the schema is not
  // trusted.
  int rc = sqlite3_create_function_v2(db, "hw_cloze_body", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                      cloze_body_fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)});
  return {};
}

std::expected<void, DbError> register_functions(sqlite3* db) {
  HW_CHECK(register_cloze_function(db));
  return register_name_collation(db);
}

}  // namespace hw::store
