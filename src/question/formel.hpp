// Formula terms as typed on a phone keyboard (decimal comma, superscript digits,
// × · ÷ −, implicit multiplication): reading, evaluation, and the equivalence test
// by sample points that grades formula answers. Everything here is pure and may run
// on any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.hpp"

namespace hw::formel {

// Variable names in ascending byte order.
using VarSet = std::set<std::string>;

// Participants type these terms, so a term longer than this many characters, or
// nested deeper than this many brackets, function arguments and exponents, is
// refused as unreadable instead of being read (bounded work and stack depth).
inline constexpr std::size_t kMaxChars = 1000;
inline constexpr int kMaxDepth = 100;

// A term as a tree. Nodes are numbers, variables, negations, the two-operand
// operations + - * / ^ and calls of the fourteen functions below.
class Expr {
 public:
  enum class Kind : std::uint8_t { number, variable, negation, binary, call };

  static Expr number(double v);
  static Expr variable(std::string name);
  static Expr negation(Expr operand);
  static Expr binary(char op, Expr left, Expr right);
  // `function` must be one of function_names().
  static Expr call(std::string function, Expr argument);

  Kind kind() const { return kind_; }
  double value() const { return value_; }
  // The variable's or the function's name.
  const std::string& name() const { return name_; }
  char op() const { return op_; }
  // One operand for negation and call, two (left, right) for binary.
  const std::vector<Expr>& operands() const { return operands_; }

  // Name -> value; no value means: Euler's number for "e", not-a-number otherwise.
  using Lookup = std::function<std::optional<double>(std::string_view)>;
  // IEEE arithmetic throughout; never fails (a division by zero gives an infinity).
  double eval(const Lookup& lookup) const;
  // Adds the name of every variable node ("pi" and function names are none).
  void collect_variables(VarSet& out) const;

 private:
  Kind kind_ = Kind::number;
  char op_ = 0;
  std::uint8_t function_ = 0;
  double value_ = 0;
  std::string name_;
  std::vector<Expr> operands_;
};

// The function names in the order in which identifiers are split.
std::span<const std::string_view> function_names();

struct Token {
  enum class Kind : std::uint8_t { number, identifier, op, open, close };
  Kind kind = Kind::number;
  double number = 0;
  std::string text;  // identifier
  char op = 0;       // one of + - * / ^
};

// Reads a term with the declared variables `vars` (used to split runs of letters).
// Returns the term, or the first problem as a German text ("leer", "Klammer fehlt",
// ...); a term over the length or nesting limit gets a German/English text.
Result<Expr> parse(std::string_view text, const VarSet& vars);

// Reads one operand starting at tokens[pos] and advances pos past it; the error
// texts are those of parse().
Result<Expr> parse_primary(std::span<const Token> tokens, std::size_t& pos);

// True when the two terms agree at every one of 16 fixed sample points where both
// are finite, and at least 8 such points exist.
bool equivalent(const Expr& a, const Expr& b);

// The variable set of a formula question's options: the string elements of
// `variables`, or, when there are none, the variables used by the readable solutions
// in `answers` (without "e").
VarSet prepare_solutions(const nlohmann::json& options);

// Grades an answer text: true when it equals a solution of the options, false when
// it equals none or uses an undeclared variable, nothing when it cannot be read.
std::optional<bool> check_answer(const nlohmann::json& options, std::string_view answer);

}  // namespace hw::formel
