/*
 * Turns JSON text into typed records or generic values by a single forward pass over the bytes,
 * with hand-written rules for numbers, strings and escapes. Every reading step moves one shared
 * offset and, on a fault, fills one shared error and returns false, which callers pass straight
 * up. Syntax faults get their line and column at once; content faults are recorded without a place
 * and get one when the value or record around them ends. Records go through read_record, which
 * picks the object or array form and calls back for each field, while generic values go through
 * the recursive any. The rest formats numbers and strings for messages and writes parsed values
 * back to text.
 */
#include "json/json.hpp"

#include "text/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace hw::json {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new code
// without a message. `data` yields empty text because fail_data supplies its own message.
std::string_view code_text(Code c) {
  switch (c) {
    case Code::eof_while_parsing_list: return "EOF while parsing a list";
    case Code::eof_while_parsing_object: return "EOF while parsing an object";
    case Code::eof_while_parsing_string: return "EOF while parsing a string";
    case Code::eof_while_parsing_value: return "EOF while parsing a value";
    case Code::expected_colon: return "expected `:`";
    case Code::expected_list_comma_or_end: return "expected `,` or `]`";
    case Code::expected_object_comma_or_end: return "expected `,` or `}`";
    case Code::expected_some_ident: return "expected ident";
    case Code::expected_some_value: return "expected value";
    case Code::invalid_escape: return "invalid escape";
    case Code::invalid_number: return "invalid number";
    case Code::number_out_of_range: return "number out of range";
    case Code::invalid_unicode_code_point: return "invalid unicode code point";
    case Code::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::key_must_be_a_string: return "key must be a string";
    case Code::lone_leading_surrogate_in_hex_escape: return "lone leading surrogate in hex escape";
    case Code::trailing_comma: return "trailing comma";
    case Code::trailing_characters: return "trailing characters";
    case Code::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Code::recursion_limit_exceeded: return "recursion limit exceeded";
    case Code::data: break;
  }
  return "";
}

// Takes an unsigned char, like is_digit, so callers cast first and bytes from 0x80 up do not turn
// negative where plain char is signed.
bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Names a number for "invalid type" and "invalid value" messages: 300 becomes "integer `300`" and
// 1.0 becomes "floating point `1.0`". An integer too large for 64 bits was already stored as f64
// by scan_number, so it is named as floating point.
std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64: return fmt::format("integer `{}`", n.u);
    case Number::Kind::i64: return fmt::format("integer `{}`", n.i);
    case Number::Kind::f64: break;
  }
  return fmt::format("floating point `{}`", format_float(n.f));
}

}  // namespace

// Codes not listed here count as syntax, so a new end-of-text code must be added to the first
// group by hand.
Category Error::category() const {
  switch (code) {
    case Code::eof_while_parsing_list:
    case Code::eof_while_parsing_object:
    case Code::eof_while_parsing_string:
    case Code::eof_while_parsing_value: return Category::eof;
    case Code::data: return Category::data;
    default: return Category::syntax;
  }
}

bool Error::is_escape_fault() const {
  return code == Code::invalid_escape || code == Code::lone_leading_surrogate_in_hex_escape ||
         code == Code::unexpected_end_of_hex_escape;
}

std::string Error::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// Takes the shortest digits that read back to the same double from to_chars and lays them out
// anew, in plain notation for middling sizes and with an exponent for the rest. The special values
// return first because the code below relies on finding an 'e' and at least one digit.
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exp = 0;
  auto exp_text = sci.substr(e_at + 1);
  // from_chars refuses a leading plus sign, while to_chars writes one, as in "1e+16".
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  const int length = static_cast<int>(digits.size());
  // For 1.5 the digits are "15" and exp is 0, so k is -1 and kk is 1: the point goes after the
  // first digit.
  const int k = exp - (length - 1);  // value = digits * 10^k
  const int kk = length + k;         // place of the decimal point
  // Whole numbers with up to 16 places: 1e15 has k = 15 and kk = 16 and is written out with its
  // zeros and ".0", while 1e16 has kk = 17 and becomes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char32_t c : text::decode(s)) {
    // `continue` moves on to the next code point, while `break` leaves the switch for the
    // printable test below.
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    if (text::is_grapheme_extend(c) || !text::is_printable(c))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
      text::append_utf8(out, c);
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------------------
// Reader

Reader::Reader(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

Error Reader::make(Code c, std::size_t at) const {
  Error e;
  e.code = c;
  e.message = std::string(code_text(c));
  // Line and column of byte offset `at`: the column counts the bytes of its line before it.
  std::size_t start = 0, line = 1;
  for (std::size_t i = 0; i < at; ++i)
    if (s_[i] == '\n') {
      ++line;
      start = i + 1;
    }
  e.line = line;
  e.column = at - start;
  return e;
}

// pos_ already stands past the last byte taken, so the column is that byte's place counted from 1.
// Steps that want to point at a bad byte therefore take it before calling this.
bool Reader::fail(Code c) {
  err_ = make(c, pos_);
  return false;
}

// The byte at fault has not been taken, so one is added to point at it: in "[1 2" the reader
// stands at offset 3 and the column is 4. At the end of the text there is no such byte, and the
// clamp keeps the offset in bounds.
bool Reader::fail_peek(Code c) {
  err_ = make(c, std::min(s_.size(), pos_ + 1));
  return false;
}

bool Reader::fail_data(std::string message) {
  err_ = Error{Code::data, std::move(message), 0, 0};
  return false;
}

void Reader::fix() {
  // The first place set wins. Nested values and records may each call this on the way out, and the
  // outer calls must not move a fault that an inner one has placed.
  if (err_.line != 0) return;
  auto placed_err = make(Code::data, pos_);
  err_.line = placed_err.line;
  err_.column = placed_err.column;
}

void Reader::close_quietly(bool (Reader::*end)()) {
  // `end` may record a fault of its own when the bracket is not next, so the first fault is put
  // aside and restored. What remains is the move of pos_, which a following fix() uses.
  Error kept = std::move(err_);
  (this->*end)();
  err_ = std::move(kept);
}

// Moves pos_ past white space but leaves the byte found, so a second call gives the same answer.
// Callers must call eat() to take it.
std::optional<unsigned char> Reader::peek() {
  while (pos_ < s_.size() && is_ws(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  if (pos_ == s_.size()) return std::nullopt;
  return static_cast<unsigned char>(s_[pos_]);
}

bool Reader::enter() {
  // Nothing is taken and the depth is unchanged on failure, so the fault points at the bracket
  // that goes too deep. With a limit of 2, "[[[" fails at column 3.
  if (depth_ + 1 > max_depth_) return fail_peek(Code::recursion_limit_exceeded);
  ++depth_;
  return true;
}

// Matches the rest of a literal whose first letter the caller has taken. It does not look at what
// follows: in "truex" the word matches and the x is left for the next step to refuse.
bool Reader::ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ == s_.size()) return fail(Code::eof_while_parsing_value);
    if (s_[pos_++] != want) return fail(Code::expected_some_ident);
  }
  return true;
}

// A number at '-' or a digit. Integers that do not fit 64 bits become floating point.
bool Reader::scan_number(Number* out) {
  const std::size_t start = pos_;
  // Gives 0 at the end of the text, which is neither digit, sign, point nor exponent letter, so
  // the tests below need no bounds check of their own.
  const auto at = [&]() -> unsigned char { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : 0; };
  bool negative = false;
  if (at() == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ == s_.size()) return fail(Code::eof_while_parsing_value);
  const std::size_t int_start = pos_;
  unsigned char c = static_cast<unsigned char>(s_[pos_++]);
  if (c == '0') {
    // A leading zero must stand alone: "01" is refused with the fault on the 1, while "0", "0.5"
    // and "0e3" go on.
    if (is_digit(at())) return fail_peek(Code::invalid_number);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(at())) ++pos_;
  } else {
    return fail(Code::invalid_number);
  }
  const std::size_t int_end = pos_;
  bool fraction = false;
  long long exp10 = 0;  // the written exponent, to tell overflow from underflow
  if (at() == '.') {
    ++pos_;
    std::size_t n = 0;
    while (is_digit(at())) ++pos_, ++n;
    // At least one digit must follow the point. "1." at the end of the text counts as cut off,
    // "1.x" as malformed.
    if (n == 0) return fail_peek(pos_ < s_.size() ? Code::invalid_number : Code::eof_while_parsing_value);
    fraction = true;
  }
  const std::size_t mant_end = pos_;
  if (at() == 'e' || at() == 'E') {
    ++pos_;
    bool neg_exp = false;
    if (at() == '+' || at() == '-') neg_exp = s_[pos_++] == '-';
    if (pos_ == s_.size()) return fail(Code::eof_while_parsing_value);
    if (!is_digit(static_cast<unsigned char>(s_[pos_++]))) return fail(Code::invalid_number);
    long long e = s_[pos_ - 1] - '0';
    while (is_digit(at())) {
      // Stops adding digits once the exponent reaches a thousand million, so a very long exponent
      // cannot overflow e. The remaining digits are still taken as part of the number.
      if (e < 1'000'000'000) e = e * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    exp10 = neg_exp ? -e : e;
    fraction = true;
  }
  // Without `out` the grammar alone is checked. A skipped 1e999 therefore passes, though reading
  // it as a value fails as out of range.
  if (!out) return true;

  // A number written with a fraction or exponent stays floating point even when it is whole, such
  // as 1.0 or 1e2. Integers are parsed without their sign, and those too large for the 64-bit
  // kinds fall through to the double below.
  if (!fraction) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s_.data() + int_start, s_.data() + int_end, v);
    (void)p;
    if (ec == std::errc{}) {
      if (!negative) {
        *out = Number{Number::Kind::u64, v, 0, 0};
        return true;
      }
      // Zero is left out so that "-0" goes on to become the double -0.0, which an integer could
      // not hold. The bound admits exactly -9223372036854775808, whose magnitude is 2^63;
      // subtracting from unsigned zero avoids signed overflow there.
      if (v != 0 && v <= (std::uint64_t{1} << 63)) {
        *out = Number{Number::Kind::i64, 0, static_cast<std::int64_t>(0 - v), 0};
        return true;
      }
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, d);
  (void)p;
  // from_chars reports too large and too small alike and leaves d unset, so the two are told apart
  // from the text: too large is a fault, too small becomes zero with the written sign.
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the first significant digit.
    bool found = false;
    long long lead = 0;
    for (std::size_t i = int_start; i < mant_end; ++i) {
      if (s_[i] == '.' || s_[i] == '0') continue;
      found = true;
      // The power of ten of the first nonzero digit. In 123.4e400 it is 2, and 2 + 400 is above
      // zero, so the number is too large. In 0.001e-400 it is -3, and -403 means too small.
      lead = i < int_end ? static_cast<long long>(int_end - i) - 1 : -static_cast<long long>(i - int_end);
      break;
    }
    if (found && lead + exp10 > 0) return fail(Code::number_out_of_range);
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || std::isinf(d)) {
    return fail(Code::number_out_of_range);
  }
  *out = Number{Number::Kind::f64, 0, 0, d};
  return true;
}

bool Reader::hex4(unsigned& out) {
  if (pos_ + 4 > s_.size()) {
    // With fewer than four bytes left, reading moves to the end so that the fault is placed there,
    // whatever those bytes are.
    pos_ = s_.size();
    return fail(Code::eof_while_parsing_string);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    // The byte is taken before it is judged, so the fault for a bad hex digit points at that
    // digit.
    unsigned char c = static_cast<unsigned char>(s_[pos_++]);
    unsigned v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return fail(Code::invalid_escape);
    out = out * 16 + v;
  }
  return true;
}

// Expects the backslash to be taken already and appends the decoded character to `out`. On failure
// `out` may hold the start of the string, so callers must not use it.
bool Reader::parse_escape(std::string& out) {
  if (pos_ == s_.size()) return fail(Code::eof_while_parsing_string);
  char c = s_[pos_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail(Code::invalid_escape);
  }
  unsigned n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(Code::lone_leading_surrogate_in_hex_escape);
  if (n >= 0xD800 && n <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (pos_ == s_.size()) return fail(Code::eof_while_parsing_string);
      if (s_[pos_] != want) return fail(Code::unexpected_end_of_hex_escape);
      ++pos_;
    }
    unsigned n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(Code::lone_leading_surrogate_in_hex_escape);
    n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  }
  text::append_utf8(out, static_cast<char32_t>(n));
  return true;
}

// A string after its opening quote. The raw bytes must be UTF-8; escapes always are.
bool Reader::parse_string(std::string& out) {
  out.clear();
  // `start` marks a run of plain bytes not yet copied. Runs are appended whole at a quote or
  // backslash, and after an escape a new run begins.
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < s_.size()) {
      // The cast matters for the test below 0x20: where char is signed, bytes of multi-byte
      // characters would be negative and pass for control characters.
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == s_.size()) return fail(Code::eof_while_parsing_string);
    char c = s_[pos_];
    if (c == '"') {
      out.append(s_.substr(start, pos_ - start));
      ++pos_;
      // The check covers the finished string, so bad bytes are reported just after the closing
      // quote and not where they stand.
      if (!text::valid_utf8(out)) return fail(Code::invalid_unicode_code_point);
      return true;
    }
    if (c == '\\') {
      out.append(s_.substr(start, pos_ - start));
      ++pos_;
      if (!parse_escape(out)) return false;
      start = pos_;
      continue;
    }
    // Takes the control character first so that the reported column includes it.
    ++pos_;
    return fail(Code::control_character_while_parsing_string);
  }
}

bool Reader::read_bool(bool& out) {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_value);
  if (*c == 't') {
    eat();
    // Set before the rest of the word is checked, so `out` may have changed even when this fails.
    out = true;
    return ident("rue");
  }
  if (*c == 'f') {
    eat();
    out = false;
    return ident("alse");
  }
  return fail_type("a boolean");
}

bool Reader::read_string(std::string& out) {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_value);
  if (*c != '"') return fail_type("a string");
  eat();
  return parse_string(out);
}

bool Reader::read_number(Number& out, std::string_view expected) {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_value);
  if (*c != '-' && !is_digit(*c)) return fail_type(expected);
  return scan_number(&out);
}

// Integers are accepted too. Those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
bool Reader::read_f64(double& out) {
  Number n;
  if (!read_number(n, "f64")) return false;
  out = n.kind == Number::Kind::u64 ? static_cast<double>(n.u)
        : n.kind == Number::Kind::i64 ? static_cast<double>(n.i)
                                      : n.f;
  return true;
}

// Sorts faults by how the number was written: 1.5, 1.0 and -0 are of the wrong type, -1 and 300
// (with a max of 255) have the wrong value. `out` is written only on success.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type_name) {
  Number n;
  if (!read_number(n, type_name)) return false;
  bool ok = false;
  switch (n.kind) {
    case Number::Kind::f64:
      fail_data(fmt::format("invalid type: {}, expected {}", describe(n), type_name));
      break;
    case Number::Kind::i64:
      fail_data(fmt::format("invalid value: {}, expected {}", describe(n), type_name));
      break;
    case Number::Kind::u64:
      if (n.u > max)
        fail_data(fmt::format("invalid value: {}, expected {}", describe(n), type_name));
      else
        out = n.u, ok = true;
      break;
  }
  // The number has been taken in full, so the fault is placed just after its last digit.
  if (!ok) fix();
  return ok;
}

bool Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view type_name) {
  Number n;
  if (!read_number(n, type_name)) return false;
  bool ok = false;
  switch (n.kind) {
    case Number::Kind::f64:
      fail_data(fmt::format("invalid type: {}, expected {}", describe(n), type_name));
      break;
    case Number::Kind::i64:
      if (n.i < min || n.i > max)
        fail_data(fmt::format("invalid value: {}, expected {}", describe(n), type_name));
      else
        out = n.i, ok = true;
      break;
    case Number::Kind::u64:
      // Compared as unsigned, because casting a value above the signed range first would make it
      // negative and let it through. This needs `max` to be zero or more.
      if (n.u > static_cast<std::uint64_t>(max))
        fail_data(fmt::format("invalid value: {}, expected {}", describe(n), type_name));
      else
        out = static_cast<std::int64_t>(n.u), ok = true;
      break;
  }
  if (!ok) fix();
  return ok;
}

bool Reader::take_null(bool& was_null) {
  was_null = false;
  auto c = peek();
  // The end of the text also returns true, leaving it to the read that follows to report the
  // missing value.
  if (!c || *c != 'n') return true;
  eat();
  if (!ident("ull")) return false;
  was_null = true;
  return true;
}

namespace {

// The list must not be empty; callers handle that case with other wording. Two names give "`a` or
// `b`", three give "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return out;
}

}  // namespace

bool Reader::read_name(const std::vector<std::string_view>& names, std::size_t& index) {
  std::string s;
  if (!read_string(s)) return false;
  // The output parameter is the loop counter, so after an unknown name it equals names.size() and
  // must not be used as an index.
  for (index = 0; index < names.size(); ++index)
    if (names[index] == s) return true;
  fail_data(names.empty() ? fmt::format("unknown variant `{}`, there are no variants", s)
                          : fmt::format("unknown variant `{}`, expected {}", s, one_of(names)));
  fix();
  return false;
}

// Returns false on every path. Scalars are read in full, so a syntax fault inside one is reported
// in place of the type fault, and the place falls after the value. Arrays and objects are named
// without being read, so there the place stays before the bracket.
bool Reader::fail_type(std::string_view expected) {
  auto c = peek();
  std::string found;
  switch (c.value_or(0)) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      found = "string " + quote(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c && (*c == '-' || is_digit(*c))) {
        Number n;
        if (!scan_number(&n)) return false;
        found = describe(n);
        break;
      }
      return fail_peek(Code::expected_some_value);
  }
  fail_data(fmt::format("invalid type: {}, expected {}", found, expected));
  fix();
  return false;
}

bool Reader::begin_array(std::string_view expected) {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_value);
  if (*c != '[') return fail_type(expected);
  // Entering comes before taking the bracket, so that a depth fault points at the bracket itself.
  if (!enter()) return false;
  eat();
  return true;
}

bool Reader::begin_object(std::string_view expected) {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_value);
  if (*c != '{') return fail_type(expected);
  if (!enter()) return false;
  eat();
  return true;
}

// The caller starts `first` at true and passes the same variable each round; it decides whether a
// comma must come before the element. The element itself is not read here, so for "[,1]" this
// succeeds and the caller's read of the value then fails.
bool Reader::next_element(bool& first, bool& has) {
  has = false;
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_list);
  if (*c == ']') return true;
  if (!first) {
    if (*c != ',') return fail_peek(Code::expected_list_comma_or_end);
    eat();
    c = peek();
  }
  first = false;
  if (!c) return fail_peek(Code::eof_while_parsing_value);
  // Reached after a comma was taken, as in "[1,]"; an empty "[]" has already returned above.
  if (*c == ']') return fail_peek(Code::trailing_comma);
  has = true;
  return true;
}

// Follows next_element, but also reads the key, with its escapes decoded. The caller must call
// colon() and then read the value before asking for the next key. Duplicates are not noticed here.
bool Reader::next_key(bool& first, std::string& key, bool& has) {
  has = false;
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_object);
  if (*c == '}') return true;
  if (!first) {
    if (*c != ',') return fail_peek(Code::expected_object_comma_or_end);
    eat();
    c = peek();
  }
  first = false;
  if (!c) return fail_peek(Code::eof_while_parsing_value);
  if (*c == '}') return fail_peek(Code::trailing_comma);
  if (*c != '"') return fail_peek(Code::key_must_be_a_string);
  eat();
  if (!parse_string(key)) return false;
  has = true;
  return true;
}

bool Reader::colon() {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_object);
  if (*c != ':') return fail_peek(Code::expected_colon);
  eat();
  return true;
}

bool Reader::end_array() {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_list);
  if (*c == ']') {
    eat();
    return true;
  }
  // A positional record stops asking after its last key, so extra elements show up here: for two
  // keys, "[1,2,3]" gives trailing characters and "[1,2,]" a trailing comma.
  if (*c == ',') {
    eat();
    auto d = peek();
    return fail_peek(d && *d == ']' ? Code::trailing_comma : Code::trailing_characters);
  }
  return fail_peek(Code::trailing_characters);
}

bool Reader::end_object() {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_object);
  if (*c == '}') {
    eat();
    return true;
  }
  // After a normal loop over next_key the closing brace stands here. Other bytes turn up when
  // read_record tries to close an object it gave up on midway.
  return fail_peek(*c == ',' ? Code::trailing_comma : Code::trailing_characters);
}

bool Reader::end() {
  if (peek()) return fail_peek(Code::trailing_characters);
  return true;
}

// Reads (out given) or checks (out null) one value of any kind.
bool Reader::any(nlohmann::json* out) {
  auto c = peek();
  if (!c) return fail_peek(Code::eof_while_parsing_value);
  switch (*c) {
    case 'n':
      eat();
      if (!ident("ull")) return false;
      if (out) *out = nullptr;
      return true;
    case 't':
      eat();
      if (!ident("rue")) return false;
      if (out) *out = true;
      return true;
    case 'f':
      eat();
      if (!ident("alse")) return false;
      if (out) *out = false;
      return true;
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s)) return false;
      if (out) *out = std::move(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      eat();
      if (out) *out = nlohmann::json::array();
      bool first = true, has = false;
      for (;;) {
        if (!next_element(first, has)) return false;
        if (!has) break;
        if (out) {
          nlohmann::json v;
          if (!any(&v)) return false;
          out->push_back(std::move(v));
        } else if (!any(nullptr)) {
          return false;
        }
      }
      // Gives back the level that enter() took, so arrays side by side do not add up towards the
      // limit.
      leave();
      return end_array();
    }
    case '{': {
      if (!enter()) return false;
      eat();
      if (out) *out = nlohmann::json::object();
      bool first = true, has = false;
      // One key string serves all members of this object. Nested objects use their own, so the key
      // is still intact when the value is stored below.
      std::string key;
      for (;;) {
        if (!next_key(first, key, has)) return false;
        if (!has) break;
        if (!colon()) return false;
        if (out) {
          nlohmann::json v;
          if (!any(&v)) return false;
          (*out)[key] = std::move(v);
        } else if (!any(nullptr)) {
          return false;
        }
      }
      leave();
      return end_object();
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        if (!out) return scan_number(nullptr);
        Number n;
        if (!scan_number(&n)) return false;
        switch (n.kind) {
          case Number::Kind::u64: *out = n.u; break;
          case Number::Kind::i64: *out = n.i; break;
          case Number::Kind::f64: *out = n.f; break;
        }
        return true;
      }
      return fail_peek(Code::expected_some_value);
  }
}

bool Reader::read_any(nlohmann::json& out) { return any(&out); }

bool Reader::skip(std::string_view* raw) {
  // Skips white space first so that `raw` starts at the value. The view points into the reader's
  // text and lives no longer than that text does.
  peek();
  std::size_t start = pos_;
  if (!any(nullptr)) return false;
  if (raw) *raw = s_.substr(start, pos_ - start);
  return true;
}

// ---------------------------------------------------------------------------------------
// Records

void Shape::finish() {
  expected = "struct " + name;
  length_expected = fmt::format("struct {} with {} elements", name, keys.size());
  key_list = keys.empty() ? std::string() : one_of(keys);
}

namespace {

// Reads the members up to, but not including, the closing brace. Its own faults go through
// fail_data without a place, and read_record places them.
bool visit_map(Reader& r, const Shape& sh, const std::function<bool(std::size_t, Reader&)>& field) {
  std::vector<char> seen(sh.keys.size(), 0);
  std::string key;
  bool first = true, has = false;
  for (;;) {
    if (!r.next_key(first, key, has)) return false;
    if (!has) break;
    std::size_t i = 0;
    while (i < sh.keys.size() && sh.keys[i] != key) ++i;
    if (i == sh.keys.size()) {
      if (sh.unknown == Unknown::refuse) {
        if (sh.keys.empty()) return r.fail_data(fmt::format("unknown field `{}`, there are no fields", key));
        return r.fail_data(fmt::format("unknown field `{}`, expected {}", key, sh.key_list));
      }
      // The value of an unknown key must still be well-formed JSON, since skipping checks it.
      if (!r.colon() || !r.skip()) return false;
      continue;
    }
    if (seen[i]) return r.fail_data(fmt::format("duplicate field `{}`", key));
    seen[i] = 1;
    if (!r.colon() || !field(i, r)) return false;
  }
  // Checked after the last member because keys may come in any order. The first missing one in
  // declaration order is named; keys that need not stand keep what the target already holds.
  for (std::size_t i = 0; i < sh.keys.size(); ++i)
    if (!seen[i] && sh.required[i]) return r.fail_data(fmt::format("missing field `{}`", sh.keys[i]));
  return true;
}

// Matches elements to keys by position. Elements beyond the last key are left for end_array to
// refuse.
bool visit_seq(Reader& r, const Shape& sh, const std::function<bool(std::size_t, Reader&)>& field) {
  bool first = true, has = false;
  for (std::size_t i = 0; i < sh.keys.size(); ++i) {
    if (!r.next_element(first, has)) return false;
    if (!has) {
      // A shape may carry a shorter in-array list than its keys; the plain requirement then
      // applies.
      const bool needed = i < sh.required_in_array.size() ? sh.required_in_array[i] : sh.required[i];
      // With two required keys, "[5]" reads the first, finds no element at i = 1 and reports
      // "invalid length 1".
      if (needed) return r.fail_data(fmt::format("invalid length {}, expected {}", i, sh.length_expected));
      // Goes on instead of stopping, since a later key may be needed. next_element leaves the
      // closing bracket in place, so it gives the same answer each time.
      continue;
    }
    if (!field(i, r)) return false;
  }
  return true;
}

}  // namespace

bool read_record(Reader& r, const Shape& sh, const std::function<bool(std::size_t, Reader&)>& field) {
  auto c = r.peek();
  if (!c) return r.fail_peek(Code::eof_while_parsing_value);
  const bool object = *c == '{';
  if (!object && !(*c == '[' && sh.form == Form::object_or_array)) return r.fail_type(sh.expected);
  if (!r.enter()) return false;
  r.eat();
  bool ok = object ? visit_map(r, sh, field) : visit_seq(r, sh, field);
  r.leave();
  auto end = object ? &Reader::end_object : &Reader::end_array;
  // Three outcomes: a good record takes its closing bracket, a fault with a place is left as it
  // is, and one without a place is closed quietly first. For `{"id":1}` lacking a required `up`,
  // the brace is taken and the fault lands at column 8.
  if (ok) {
    ok = (r.*end)();
  } else if (!r.placed()) {
    // A fault of the record itself takes its place after the record's end, as far as
    // that can be read.
    r.close_quietly(end);
  }
  if (!ok) r.fix();
  return ok;
}

// ---------------------------------------------------------------------------------------
// Generic values

std::string dump(const nlohmann::json& value) {
  // The arguments mean no indentation and no escaping of characters outside ASCII.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Parsed<nlohmann::json> parse(std::string_view text, int max_depth) {
  Reader r(text, max_depth);
  nlohmann::json v;
  // end() runs only once a value was read, so a fault in the value is not overwritten by one about
  // trailing text.
  if (!r.read_any(v) || !r.end()) return std::unexpected(r.take_error());
  return v;
}

Parsed<nlohmann::json> parse_first(std::string_view text, int max_depth, std::size_t* consumed) {
  Reader r(text, max_depth);
  nlohmann::json v;
  if (!r.read_any(v)) return std::unexpected(r.take_error());
  // The offset counts white space before the value but none after it: " 12 34" gives 12 and 3.
  if (consumed) *consumed = r.offset();
  return v;
}

}  // namespace hw::json
