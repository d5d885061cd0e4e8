/*
 * Parses mathematical terms as people type them and decides whether an answer equals one of the
 * stored solutions. parse() runs in three steps: tokenize() cuts the text into raw tokens,
 * split_identifier() breaks runs of letters into names using the declared variables, and Parser
 * builds an Expr tree. check_answer() gets the variables from prepare_solutions(), parses answer
 * and solutions with that same set, and leaves the comparison to equivalent(), which evaluates
 * both trees at sample points instead of transforming them. The variables must be known before
 * parsing, because they decide how letters are split.
 */
#include "question/formel.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "text/text.hpp"

namespace hw::formel {
namespace {

// The position in this list is stored in Expr::function_ and selects the case in Expr::eval(), so
// the two must change together; "abs" at index 13 is handled by the default case there.
constexpr std::array<std::string_view, 14> kFunctions = {
    "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "exp", "ln", "log", "sqrt", "abs"};

// Pi becomes a number during parsing, whereas "e" stays a variable that eval() resolves, so that a
// lookup can give it another value.
constexpr double kPi = 3.141592653589793;
constexpr double kEuler = 2.718281828459045;

// Matches the exact lower-case spelling and gives -1 for any other name.
int function_index(std::string_view name) {
  for (std::size_t i = 0; i < kFunctions.size(); ++i) {
    if (kFunctions[i] == name) return static_cast<int>(i);
  }
  return -1;
}

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Letters that may continue an identifier; π always stands alone as "pi".
bool identifier_char(char32_t c) {
  // "_" may continue a name but not begin one: tokenize() starts a name at letters only and
  // rejects a leading "_". Digits never belong to a name, so "x2" is x times 2.
  if (c < 0x80) return ascii_letter(c) || c == U'_';
  return c != U'π' && text::is_alphabetic(c);
}

int superscript_digit(char32_t c) {
  switch (c) {
    // The superscripts for 1, 2 and 3 lie outside the contiguous Unicode range that holds 4 to 9,
    // so they need cases of their own.
    case U'⁰': return 0;
    case U'¹': return 1;
    case U'²': return 2;
    case U'³': return 3;
    default: break;
  }
  if (c >= U'⁴' && c <= U'⁹') return static_cast<int>(c - U'⁴') + 4;
  return -1;
}

// Digits with at most one decimal mark, already mapped to ".".
double read_decimal(std::string digits) {
  // `digits` must not be empty, as front() and back() need a character; tokenize() calls this only
  // after seeing a digit. ".5" becomes "0.5" and "5." becomes "5.0".
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  if (digits.back() == '.') digits.push_back('0');
  double v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Only an absurdly long run of digits gets here: huge, or a tiny fraction.
    bool nonzero_integer_part = false;
    for (char c : digits) {
      if (c == '.') break;
      if (c != '0') nonzero_integer_part = true;
    }
    return nonzero_integer_part ? HUGE_VAL : 0.0;
  }
  return v;
}

// A token of the first step; identifiers are kept decoded until they are split.
struct RawToken {
  Token token;
  std::u32string ident;
  bool split = false;  // typed letters; π and √ give finished identifiers
};

// Each turn of the main loop consumes at least one character or returns an error. Identifiers
// leave here as code points in `ident`; parse() fills in their token text later.
Result<std::vector<RawToken>> tokenize(std::u32string_view s) {
  std::vector<RawToken> out;
  auto push_op = [&](char op) {
    RawToken t;
    t.token.kind = Token::Kind::op;
    t.token.op = op;
    out.push_back(std::move(t));
  };
  auto push_ident = [&](std::u32string ident, bool split) {
    RawToken t;
    t.token.kind = Token::Kind::identifier;
    t.ident = std::move(ident);
    t.split = split;
    out.push_back(std::move(t));
  };
  auto push_kind = [&](Token::Kind k) {
    RawToken t;
    t.token.kind = k;
    out.push_back(std::move(t));
  };
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const char32_t c = s[i];
    if (text::is_white_space(c)) {
      ++i;
      continue;
    }
    const bool mark = c == U'.' || c == U',';
    // A decimal mark starts a number only when a digit follows, so ",5" is 0.5 while a lone comma
    // ends in the error below. The inner loop accepts one mark and stops at a second.
    if (ascii_digit(c) || (mark && i + 1 < n && ascii_digit(s[i + 1]))) {
      std::string digits;
      bool seen_mark = false;
      while (i < n) {
        const char32_t d = s[i];
        if (ascii_digit(d)) {
          digits.push_back(static_cast<char>(d));
        } else if ((d == U'.' || d == U',') && !seen_mark) {
          seen_mark = true;
          digits.push_back('.');
        } else {
          break;
        }
        ++i;
      }
      RawToken t;
      t.token.kind = Token::Kind::number;
      t.token.number = read_decimal(std::move(digits));
      out.push_back(std::move(t));
      continue;
    }
    if (int sup = superscript_digit(c); sup >= 0) {
      // A superscript expands to two tokens, so "x²" reaches the parser exactly like "x^2".
      push_op('^');
      RawToken t;
      t.token.kind = Token::Kind::number;
      t.token.number = sup;
      out.push_back(std::move(t));
      ++i;
      continue;
    }
    // Must come before the letter branch: π is alphabetic, but identifier_char() refuses it, so
    // that branch would take an empty run and never advance `i`.
    if (c == U'π') {
      push_ident(U"pi", false);
      ++i;
      continue;
    }
    if (ascii_letter(c) || (c >= 0x80 && text::is_alphabetic(c))) {
      std::size_t j = i;
      while (j < n && identifier_char(s[j])) ++j;
      push_ident(std::u32string(s.substr(i, j - i)), true);
      i = j;
      continue;
    }
    // From here `i` points behind `c`, which the look-ahead for "**" relies on. In the switch,
    // `continue` goes on with the next character, and `break` leads to the error.
    ++i;
    switch (c) {
      case U'√': push_ident(U"sqrt", false); continue;
      // The shape of a bracket is dropped, so the parser sees just open and close, and a pair of
      // different shapes counts as matching.
      case U'(': case U'[': case U'{': push_kind(Token::Kind::open); continue;
      case U')': case U']': case U'}': push_kind(Token::Kind::close); continue;
      case U'*':
        if (i < n && s[i] == U'*') {
          ++i;
          push_op('^');
        } else {
          push_op('*');
        }
        continue;
      case U'·': case U'×': case U'⋅': push_op('*'); continue;
      case U'+': push_op('+'); continue;
      case U'-': case U'–': case U'−': push_op('-'); continue;
      case U'/': case U':': case U'÷': push_op('/'); continue;
      case U'^': push_op('^'); continue;
      default: break;
    }
    std::string shown;
    text::append_utf8(shown, c);
    return fail(AppError::invalid("Zeichen „" + shown + "“"));
  }
  return out;
}

bool starts_with(std::u32string_view s, std::u32string_view prefix) {
  // substr() shortens the length when `s` is too short, and the comparison then fails. An empty
  // prefix never matches.
  return !prefix.empty() && s.substr(0, prefix.size()) == prefix;
}

// The longest name wins, so "sinhx" gives "sinh" and not "sin". The table is decoded once on first
// use, and the returned view points into it, so it stays valid after the call.
std::u32string_view longest_function_at(std::u32string_view rest) {
  static const std::array<std::u32string, kFunctions.size()> decoded = [] {
    std::array<std::u32string, kFunctions.size()> a;
    for (std::size_t i = 0; i < kFunctions.size(); ++i) a[i] = text::decode(kFunctions[i]);
    return a;
  }();
  std::u32string_view best;
  for (const auto& f : decoded) {
    if (f.size() > best.size() && starts_with(rest, f)) best = f;
  }
  return best;
}

// Splits one run of letters into names: declared variables first (a one-letter one
// only where no function name begins), then function names, "pi", single letters.
void split_identifier(std::u32string_view ident, const std::vector<std::u32string>& declared,
                      std::vector<Token>& out) {
  std::size_t pos = 0;
  while (pos < ident.size()) {
    const std::u32string_view rest = ident.substr(pos);
    std::size_t take = 0;
    if (!declared.empty()) {
      std::size_t best = 0;
      for (const auto& name : declared) {
        if (name.size() > best && starts_with(rest, name)) best = name.size();
      }
      // With "s" declared, "sin" is still the function, while "st" splits into s and t. A longer
      // declared name such as "sinus" wins over the function name it begins with.
      if (best > 1 || (best == 1 && longest_function_at(rest).empty())) take = best;
    }
    if (take == 0) take = longest_function_at(rest).size();
    if (take == 0 && starts_with(rest, U"pi")) take = 2;
    // Taking at least one letter guarantees progress. With nothing declared, "xsinx" becomes x,
    // sin, x.
    if (take == 0) take = 1;
    Token t;
    t.kind = Token::Kind::identifier;
    t.text = text::encode(rest.substr(0, take));
    out.push_back(std::move(t));
    pos += take;
  }
}

std::string depth_message() {
  return std::string(i18n::tr("Term zu tief verschachtelt (höchstens 100 Ebenen)",
                              "Term nested too deeply (at most 100 levels)"));
}

// The grammar, loosest binding first. Recursion only happens through brackets,
// function arguments and exponents, each of which counts towards the depth limit.
class Parser {
 public:
  // Keeps only a view of the tokens, so they must outlive the parser. A start position other than
  // zero lets parse_primary() begin in the middle of a sequence.
  explicit Parser(std::span<const Token> tokens, std::size_t pos = 0) : t_(tokens), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= t_.size(); }

  // The loop folds to the left: 8-3-2 is (8-3)-2 = 3. It stops at the first token it cannot use
  // and leaves it to the caller.
  Result<Expr> sum() {
    auto left = product();
    if (!left) return left;
    while (is_op('+') || is_op('-')) {
      const char op = t_[pos_++].op;
      auto right = product();
      if (!right) return right;
      left = Expr::binary(op, std::move(*left), std::move(*right));
    }
    return left;
  }

  // Reads one operand: a number, a bracketed sum, a name, or a function with its argument.
  // Operators and closing brackets cannot start an operand and give an error.
  Result<Expr> primary() {
    if (at_end()) return fail(AppError::invalid("Term endet zu früh"));
    const Token& tok = t_[pos_];
    switch (tok.kind) {
      case Token::Kind::number:
        ++pos_;
        return Expr::number(tok.number);
      case Token::Kind::open: {
        ++pos_;
        // Holds one level until the inner sum has been read; the destructor releases it on the
        // error paths too.
        Nest nest(*this);
        if (!nest.ok) return fail(AppError::invalid(depth_message()));
        auto inner = sum();
        if (!inner) return inner;
        if (at_end() || t_[pos_].kind != Token::Kind::close) {
          return fail(AppError::invalid("Klammer fehlt"));
        }
        ++pos_;
        return inner;
      }
      case Token::Kind::close:
        return fail(AppError::invalid("Klammer zu viel"));
      case Token::Kind::op:
        return fail(AppError::invalid("„" + std::string(1, tok.op) + "“ an dieser Stelle"));
      case Token::Kind::identifier:
        break;
    }
    ++pos_;
    if (tok.text == "pi") return Expr::number(kPi);
    if (function_index(tok.text) >= 0) {
      Nest nest(*this);
      if (!nest.ok) return fail(AppError::invalid(depth_message()));
      // With a bracket the function takes just that bracket, so sin(x)^2 squares the sine. Without
      // one it takes a whole power: sin x^2 is sin(x^2), and sin 2x is sin(2) times x. A signed
      // argument needs brackets, since power() accepts no sign.
      auto arg = (!at_end() && t_[pos_].kind == Token::Kind::open) ? primary() : power();
      if (!arg) return arg;
      return Expr::call(tok.text, std::move(*arg));
    }
    // Unknown names are no error here; check_answer() compares them with the allowed variables.
    return Expr::variable(tok.text);
  }

 private:
  // Counts a level while it lives. The constructor increments even when the limit is exceeded, so
  // the destructor can always decrement and the count stays balanced. sin(x) takes two levels, one
  // for the function and one for its bracket.
  struct Nest {
    explicit Nest(Parser& p) : parser(p), ok(++p.depth_ <= kMaxDepth) {}
    ~Nest() { --parser.depth_; }
    Parser& parser;
    bool ok;
  };

  bool is_op(char op) const {
    return !at_end() && t_[pos_].kind == Token::Kind::op && t_[pos_].op == op;
  }

  // Implicit multiplication has the same rank as "*" and "/", and all three fold to the left, so
  // 6/2x is (6/2) times x.
  Result<Expr> product() {
    auto left = signed_factor();
    if (!left) return left;
    while (!at_end()) {
      const Token& tok = t_[pos_];
      if (is_op('*') || is_op('/')) {
        ++pos_;
        auto right = signed_factor();
        if (!right) return right;
        left = Expr::binary(tok.op, std::move(*left), std::move(*right));
      } else if (tok.kind == Token::Kind::number || tok.kind == Token::Kind::identifier ||
                 tok.kind == Token::Kind::open) {
        // Implicit multiplication binds a power only: 2-x stays a difference.
        auto right = power();
        if (!right) return right;
        left = Expr::binary('*', std::move(*left), std::move(*right));
      } else {
        break;
      }
    }
    return left;
  }

  // The sign is applied after the power has been read, so -x^2 is -(x^2). Signs are counted in a
  // loop and therefore use up no nesting levels.
  Result<Expr> signed_factor() {
    std::size_t negations = 0;
    while (is_op('+') || is_op('-')) {
      if (t_[pos_].op == '-') ++negations;
      ++pos_;
    }
    auto e = power();
    if (!e) return e;
    for (std::size_t i = 0; i < negations; ++i) e = Expr::negation(std::move(*e));
    return e;
  }

  Result<Expr> power() {
    auto base = primary();
    if (!base) return base;
    if (!is_op('^')) return base;
    ++pos_;
    Nest nest(*this);
    if (!nest.ok) return fail(AppError::invalid(depth_message()));
    // Reading the exponent through signed_factor(), which leads back to power(), groups to the
    // right and allows a sign: 2^3^2 is 2^9 = 512, and 2^-1 is 0.5.
    auto exponent = signed_factor();
    if (!exponent) return exponent;
    return Expr::binary('^', std::move(*base), std::move(*exponent));
  }

  std::span<const Token> t_;
  std::size_t pos_;
  int depth_ = 0;
};

}  // namespace

Expr Expr::number(double v) {
  Expr e;
  e.kind_ = Kind::number;
  e.value_ = v;
  return e;
}

Expr Expr::variable(std::string name) {
  Expr e;
  e.kind_ = Kind::variable;
  e.name_ = std::move(name);
  return e;
}

Expr Expr::negation(Expr operand) {
  Expr e;
  e.kind_ = Kind::negation;
  e.operands_.push_back(std::move(operand));
  return e;
}

Expr Expr::binary(char op, Expr left, Expr right) {
  Expr e;
  e.kind_ = Kind::binary;
  e.op_ = op;
  e.operands_.reserve(2);
  e.operands_.push_back(std::move(left));
  e.operands_.push_back(std::move(right));
  return e;
}

Expr Expr::call(std::string function, Expr argument) {
  Expr e;
  e.kind_ = Kind::call;
  const int idx = function_index(function);
  // Parser calls this only for names that function_index() knows, so the fallback index is not
  // used from there.
  e.function_ = static_cast<std::uint8_t>(idx < 0 ? 0 : idx);
  e.name_ = std::move(function);
  e.operands_.push_back(std::move(argument));
  return e;
}

// Reports no errors: undefined operations give NaN or infinity as floating-point arithmetic does,
// and equivalent() skips such points.
double Expr::eval(const Lookup& lookup) const {
  switch (kind_) {
    case Kind::number:
      return value_;
    case Kind::variable: {
      // An empty Lookup is allowed. A value supplied for "e" takes precedence over Euler's number;
      // any other name without a value gives NaN.
      if (auto v = lookup ? lookup(name_) : std::nullopt) return *v;
      return name_ == "e" ? kEuler : std::nan("");
    }
    case Kind::negation:
      return -operands_[0].eval(lookup);
    case Kind::binary: {
      const double a = operands_[0].eval(lookup);
      const double b = operands_[1].eval(lookup);
      switch (op_) {
        case '+': return a + b;
        case '-': return a - b;
        case '*': return a * b;
        case '/': return a / b;
        default: return std::pow(a, b);
      }
    }
    case Kind::call: {
      const double x = operands_[0].eval(lookup);
      switch (function_) {
        case 0: return std::sin(x);
        case 1: return std::cos(x);
        case 2: return std::tan(x);
        case 3: return std::asin(x);
        case 4: return std::acos(x);
        case 5: return std::atan(x);
        case 6: return std::sinh(x);
        case 7: return std::cosh(x);
        case 8: return std::tanh(x);
        case 9: return std::exp(x);
        // "ln" is the natural logarithm and "log" the one to base 10.
        case 10: return std::log(x);
        case 11: return std::log10(x);
        case 12: return std::sqrt(x);
        default: return std::fabs(x);
      }
    }
  }
  return std::nan("");
}

// The test on the kind matters because calls keep their function name in name_ too.
void Expr::collect_variables(VarSet& out) const {
  if (kind_ == Kind::variable) out.insert(name_);
  for (const auto& o : operands_) o.collect_variables(out);
}

std::span<const std::string_view> function_names() { return kFunctions; }

Result<Expr> parse(std::string_view text, const VarSet& vars) {
  // Checked before any other work; it also bounds the length of operator chains, which the nesting
  // limit does not count.
  if (text::char_count(text) > kMaxChars) {
    return fail(invalid_tr("Term zu lang (höchstens 1000 Zeichen)", "Term too long (at most 1000 characters)"));
  }
  auto raw = tokenize(text::decode(text));
  if (!raw) return std::unexpected(raw.error());

  // Names are compared as code points, so a letter such as "ä" counts as one letter and is never
  // cut in half.
  std::vector<std::u32string> declared;
  declared.reserve(vars.size());
  for (const auto& v : vars) declared.push_back(text::decode(v));

  std::vector<Token> tokens;
  tokens.reserve(raw->size());
  for (auto& r : *raw) {
    if (r.token.kind != Token::Kind::identifier) {
      tokens.push_back(std::move(r.token));
    } else if (r.split) {
      split_identifier(r.ident, declared, tokens);
    } else {
      r.token.text = text::encode(r.ident);
      tokens.push_back(std::move(r.token));
    }
  }
  if (tokens.empty()) return fail(AppError::invalid("leer"));

  Parser p(tokens);
  auto e = p.sum();
  if (!e) return e;
  // sum() stops quietly at a token it cannot use, so the surplus bracket in "a)" is only noticed
  // here.
  if (!p.at_end()) return fail(AppError::invalid("Rest nach dem Term"));
  return e;
}

Result<Expr> parse_primary(std::span<const Token> tokens, std::size_t& pos) {
  Parser p(tokens, pos);
  auto e = p.primary();
  // `pos` moves behind the operand on success and stays unchanged on failure.
  if (e) pos = p.pos();
  return e;
}

// Compares values at 16 sample points and gives up at the first clear difference. Points where
// either side is not finite are skipped, which lets terms with a limited domain take part: sqrt(x)
// is defined at the 11 positive samples and skips the 5 negative ones.
bool equivalent(const Expr& a, const Expr& b) {
  static constexpr std::array<double, 16> kSamples = {0.37,  1.13,  2.71,  0.59, 1.87,  3.29, 0.83,  1.41,
                                                      -0.47, -1.29, -2.33, -0.71, 2.17, 0.23, -1.73, 1.61};
  VarSet names;
  a.collect_variables(names);
  b.collect_variables(names);
  // Without an entry in `values` the lookup finds nothing for "e", and eval() falls back to the
  // constant.
  names.erase("e");  // Euler's number, not a variable
  // Holds views into `names`, which must not change from here on. The lookup refers to this
  // vector, so values written in the loop below take effect without building it again.
  std::vector<std::pair<std::string_view, double>> values;
  values.reserve(names.size());
  for (const auto& n : names) values.emplace_back(n, 0.0);
  const Expr::Lookup lookup = [&values](std::string_view name) -> std::optional<double> {
    for (const auto& [n, v] : values) {
      if (n == name) return v;
    }
    return std::nullopt;
  };

  int counted = 0;
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    for (std::size_t h = 0; h < values.size(); ++h) {
      // Shifting by 5 and scaling by 0.1 per variable gives the variables different values at the
      // same point. In the first round the first gets 0.37 and the second 3.29 * 1.1 = 3.619, so
      // a+b is not mistaken for 2a.
      values[h].second = kSamples[(i + 5 * h) % 16] * (1 + 0.1 * static_cast<double>(h));
    }
    const double va = a.eval(lookup);
    const double vb = b.eval(lookup);
    if (!std::isfinite(va) || !std::isfinite(vb)) continue;
    // Relative for larger values with an absolute floor: around 100 a difference of 1e-5 passes,
    // and below 0.01 the floor of 1e-9 applies.
    const double tolerance = std::max(1e-7 * std::max(std::fabs(va), std::fabs(vb)), 1e-9);
    if (std::fabs(va - vb) > tolerance) return false;
    ++counted;
  }
  // Fewer than eight comparable points are not enough evidence and count as not equivalent.
  return counted >= 8;
}

// Declared variables win. Only when none are given as texts are they collected from the solutions,
// which are then parsed without declared names, so "ab" yields a and b. Solutions that fail to
// parse contribute nothing.
VarSet prepare_solutions(const nlohmann::json& options) {
  VarSet vars;
  if (!options.is_object()) return vars;
  if (auto it = options.find("variables"); it != options.end() && it->is_array()) {
    for (const auto& v : *it) {
      if (v.is_string()) vars.insert(v.get<std::string>());
    }
    if (!vars.empty()) return vars;
  }
  if (auto it = options.find("answers"); it != options.end() && it->is_array()) {
    const VarSet none;
    for (const auto& a : *it) {
      if (!a.is_string()) continue;
      if (auto e = parse(a.get_ref<const std::string&>(), none)) e->collect_variables(vars);
    }
  }
  vars.erase("e");
  return vars;
}

// Three outcomes: none when the answer cannot be parsed, false when it is a term but matches no
// solution, true at the first match. The answer is parsed before the solutions are looked up, so
// an unreadable one gives none even when the options hold no solutions.
std::optional<bool> check_answer(const nlohmann::json& options, std::string_view answer) {
  const VarSet vars = prepare_solutions(options);
  auto given = parse(answer, vars);
  if (!given) return std::nullopt;
  VarSet used;
  given->collect_variables(used);
  // A foreign variable rules the answer out even if it cancels: 2+y-y does not pass for the
  // solution 2 when y is not a variable of the question.
  for (const auto& v : used) {
    if (v != "e" && !vars.contains(v)) return false;
  }
  if (!options.is_object()) return false;
  auto it = options.find("answers");
  if (it == options.end() || !it->is_array()) return false;
  for (const auto& a : *it) {
    if (!a.is_string()) continue;
    // Uses the same variables as the answer, so that both sides split their letters alike. A
    // solution that does not parse is passed over.
    auto solution = parse(a.get_ref<const std::string&>(), vars);
    if (solution && equivalent(*given, *solution)) return true;
  }
  return false;
}

}  // namespace hw::formel
