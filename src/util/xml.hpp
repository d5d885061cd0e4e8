// A small, strict XML pull tokenizer: it hands out one start tag, end tag or run of
// character data at a time, so a reader keeps only what it needs of a document
// larger than memory should hold. It checks what a well-formed document needs (tags
// nest and match, attributes are quoted and unique and at most 4,096 on one element,
// one root, nothing but white space outside it) and refuses what it does not support rather than guessing:
// document type declarations (and so entity definitions, which are how entity
// bombs are built) and entities other than the five predefined ones and character
// references. Namespaces are not resolved: names are handed out as written. The
// input is taken as UTF-8 (a leading byte order mark is passed over) and not
// checked further.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace hw::util::xml {

// A failure: the byte offset in the document where the offending markup starts,
// and what is wrong. message() is "XML error at offset N: <what>".
struct XmlError {
  std::size_t offset = 0;
  std::string what;
  std::string message() const;
};

enum class Event {
  start,  // a start tag (an empty-element tag gives start, then end)
  end,    // an end tag
  text,   // character data between tags, entities and CDATA sections decoded
  done,   // the end of the document
};

struct Attribute {
  std::string name;   // as written, with any prefix
  std::string value;  // entities decoded
};

// Reads more of the document into `buffer` (at most `size` bytes); returns the count,
// 0 at the end, or an error text that ends the reading.
using Source = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

// Pulls events from a document. Not thread-safe; one reader per thread.
class Reader {
 public:
  // The whole document in memory; it must outlive the reader.
  explicit Reader(std::string_view document);
  // A document read piece by piece from `source`. No single tag or run of text may
  // exceed `max_token` bytes (an error, not unbounded buffering).
  explicit Reader(Source source, std::size_t max_token = 16u * 1024 * 1024);

  // The next event, or the first error; after an error or `done` every call gives
  // the same again.
  std::expected<Event, XmlError> next();

  // Of the last start or end tag: its name as written, and its local part (after
  // the prefix, "x:row" gives "row").
  std::string_view name() const { return name_; }
  std::string_view local_name() const;
  // Of the last start tag.
  const std::vector<Attribute>& attributes() const { return attributes_; }
  // Of the last start tag: whether it was an empty-element tag ("<x/>"), whose end
  // event comes next.
  bool empty_element() const { return pending_end_; }
  // The value of the attribute named `name` exactly, if present.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // Of the last text event.
  const std::string& text() const { return text_; }
  // Of the last text event: the characters as written, entity references not decoded
  // (a CDATA section's content); valid until the next call of next().
  std::string_view raw_text() const { return raw_; }
  // Open elements after the last event (1 inside the root element).
  std::size_t depth() const { return open_.size(); }

 private:
  std::expected<Event, XmlError> step();
  std::expected<Event, XmlError> fail(std::size_t at, std::string what);
  // Makes at least `n` bytes available from pos_ when the document has them.
  std::expected<bool, XmlError> want(std::size_t n);
  // The position of `needle` at or after pos_ + from, reading more as needed; npos
  // at the end of the document.
  std::expected<std::size_t, XmlError> find(std::string_view needle, std::size_t from);
  std::expected<std::size_t, XmlError> tag_end();
  std::expected<void, XmlError> decode(std::string_view raw, std::size_t at, std::string& out);
  std::expected<Event, XmlError> start_tag(std::size_t end);
  std::expected<Event, XmlError> end_tag(std::size_t end);

  Source source_;
  std::size_t max_token_;
  std::string owned_;         // the buffer when reading from a source
  std::string_view data_;     // what is available
  std::size_t pos_ = 0;       // in data_
  std::size_t consumed_ = 0;  // bytes dropped before data_ (for offsets)
  bool source_done_ = false;

  std::string name_;
  std::vector<Attribute> attributes_;
  std::string text_;
  std::string_view raw_;
  std::vector<std::string> open_;
  bool seen_root_ = false;
  bool pending_end_ = false;  // an empty-element tag owes its end event
  std::optional<std::expected<Event, XmlError>> final_;
};

}  // namespace hw::util::xml
