// The quiz XML reader: a <quiz> document with one <question type="..."> per question,
// read in one pass into preview rows. Texts are taken as written in the file (entities
// are decoded only by the cleaning, after the markup is gone); documents with a type
// declaration, entities other than the predefined ones, texts over kMaxXmlBytes and
// elements nested deeper than kMaxXmlDepth are refused. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "import/import.hpp"

namespace hw::import {

inline constexpr std::size_t kMaxXmlBytes = 32u << 20;
inline constexpr std::size_t kMaxXmlDepth = 256;

struct XmlAnswer {
  double fraction = 0;
  std::string text;
  std::string tolerance;
  std::string feedback;
};

struct XmlSubquestion {
  std::string text;
  std::string answer;
};

// The pieces of one question element, texts still as written.
struct XmlQuestion {
  std::string qtype_attr;
  std::string name;
  std::string question_text;
  std::vector<XmlAnswer> answers;
  std::vector<XmlSubquestion> subquestions;
};

// The rows of the document in document order (category questions give none). Fails
// with "XML-Fehler: <cause>" when the document cannot be read, or with the size message.
Result<std::vector<ImportPreviewRow>> read_quiz_xml(std::string_view text);

// One gathered question as a row; never fails.
ImportPreviewRow parse_xml_question(const XmlQuestion& q);

// Plain text: markup dropped, then &nbsp; &amp; &lt; &gt; decoded, then trimmed.
std::string html_to_text(std::string_view text);

// Pieces between unescaped separators, backslashes kept; at least one piece.
std::vector<std::string> split_unescaped(std::string_view text, char separator);

// The body with every recognised embedded answer rewritten as a gap "{{a|b}}"; `gaps`
// receives how many were made.
std::string embedded_to_gaps(std::string_view body, std::size_t& gaps);

}  // namespace hw::import
