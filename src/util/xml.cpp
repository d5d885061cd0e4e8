#include "util/xml.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

#include "text/text.hpp"

namespace hw::util::xml {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kFewAttributes = 16;
// No document we read needs more on one element (a workbook's root declares a few dozen
// namespaces); past it a single tag of millions of attributes read at a few MB/s.
constexpr std::size_t kMaxAttributes = 4096;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_char(char c) {
  return !is_space(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'' && c != '&';
}

bool valid_name(std::string_view n) {
  if (n.empty()) return false;
  const char c = n.front();
  return !(c >= '0' && c <= '9') && c != '-' && c != '.';
}

// A character reference's code point, when it names a character XML allows.
std::optional<char32_t> char_ref(std::string_view body) {
  int base = 10;
  if (body.starts_with('x')) {
    base = 16;
    body.remove_prefix(1);
  }
  std::uint32_t v = 0;
  const auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, base);
  if (body.empty() || ec != std::errc{} || p != body.data() + body.size()) return std::nullopt;
  const bool allowed = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                       (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return static_cast<char32_t>(v);
}

}  // namespace

std::string XmlError::message() const { return fmt::format("XML error at offset {}: {}", offset, what); }

Reader::Reader(std::string_view document)
    : max_token_(document.size()), data_(document), source_done_(true) {}

Reader::Reader(Source source, std::size_t max_token) : source_(std::move(source)), max_token_(max_token) {}

std::string_view Reader::local_name() const {
  const std::string_view n = name_;
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::optional<std::string_view> Reader::attribute(std::string_view name) const {
  for (const auto& a : attributes_) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

std::expected<Event, XmlError> Reader::fail(std::size_t at, std::string what) {
  return std::unexpected(XmlError{consumed_ + pos_ + at, std::move(what)});
}

std::expected<bool, XmlError> Reader::want(std::size_t n) {
  while (data_.size() - pos_ < n && !source_done_) {
    // Keep only the token being read; it may not grow without bound.
    owned_.erase(0, pos_);
    consumed_ += pos_;
    pos_ = 0;
    if (owned_.size() >= max_token_) {
      return std::unexpected(
          XmlError{consumed_, fmt::format("a tag or text longer than {} bytes", max_token_)});
    }
    const std::size_t had = owned_.size();
    owned_.resize(had + kChunk);
    auto got = source_(owned_.data() + had, kChunk);
    if (!got) {
      owned_.resize(had);
      data_ = owned_;
      return std::unexpected(XmlError{consumed_ + had, got.error().message()});
    }
    owned_.resize(had + std::min(*got, kChunk));
    if (*got == 0) source_done_ = true;
    data_ = owned_;
  }
  return data_.size() - pos_ >= n;
}

std::expected<std::size_t, XmlError> Reader::find(std::string_view needle, std::size_t from) {
  for (;;) {
    const auto at = data_.find(needle, pos_ + from);
    if (at != std::string_view::npos) return at - pos_;
    if (source_done_) return std::string_view::npos;
    const std::size_t avail = data_.size() - pos_;
    from = std::max(from, avail >= needle.size() ? avail - needle.size() + 1 : 0);
    if (auto more = want(avail + 1); !more) return std::unexpected(more.error());
  }
}

// The offset of the '>' that closes the tag at pos_; quoted values may hold '>'.
std::expected<std::size_t, XmlError> Reader::tag_end() {
  char quote = 0;
  for (std::size_t i = 1;; ++i) {
    if (pos_ + i >= data_.size()) {
      auto more = want(i + 1);
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::string_view::npos;
    }
    const char c = data_[pos_ + i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    } else if (c == '<') {
      return std::string_view::npos - 1;  // a tag inside a tag
    }
  }
}

std::expected<void, XmlError> Reader::decode(std::string_view raw, std::size_t at, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {  // line ends are LF, as XML defines
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      continue;
    }
    if (c != '&') {
      out.push_back(c);
      continue;
    }
    const auto semi = raw.find(';', i + 1);
    const std::string_view ent = semi == std::string_view::npos ? raw.substr(i + 1) : raw.substr(i + 1, semi - i - 1);
    auto bad = [&] {
      return std::unexpected(XmlError{consumed_ + pos_ + at + i, fmt::format("unknown entity &{};", ent.substr(0, 32))});
    };
    if (semi == std::string_view::npos) return bad();
    if (ent == "lt") out.push_back('<');
    else if (ent == "gt") out.push_back('>');
    else if (ent == "amp") out.push_back('&');
    else if (ent == "quot") out.push_back('"');
    else if (ent == "apos") out.push_back('\'');
    else if (ent.starts_with('#')) {
      const auto cp = char_ref(ent.substr(1));
      if (!cp) return bad();
      text::append_utf8(out, *cp);
    } else {
      return bad();
    }
    i = semi;
  }
  return {};
}

std::expected<Event, XmlError> Reader::start_tag(std::size_t end) {
  std::string_view body = data_.substr(pos_ + 1, end - 1);
  const bool empty = body.ends_with('/');
  if (empty) body.remove_suffix(1);
  std::size_t i = 0;
  while (i < body.size() && is_name_char(body[i])) ++i;
  name_.assign(body.substr(0, i));
  if (!valid_name(name_)) return fail(0, "a tag without a valid name");
  if (open_.empty() && seen_root_) return fail(0, "a second root element");
  attributes_.clear();
  std::array<std::string_view, kFewAttributes> few;
  std::size_t nfew = 0;
  std::unordered_set<std::string_view> many;
  while (i < body.size()) {
    const std::size_t gap = i;
    while (i < body.size() && is_space(body[i])) ++i;
    if (i == body.size()) break;
    if (i == gap) return fail(1 + i, "attributes must be separated by white space");
    const std::size_t name_at = i;
    while (i < body.size() && is_name_char(body[i])) ++i;
    Attribute a;
    a.name.assign(body.substr(name_at, i - name_at));
    while (i < body.size() && is_space(body[i])) ++i;
    if (!valid_name(a.name) || i == body.size() || body[i] != '=') return fail(1 + name_at, "a malformed attribute");
    ++i;
    while (i < body.size() && is_space(body[i])) ++i;
    if (i == body.size() || (body[i] != '"' && body[i] != '\'')) return fail(1 + name_at, "an unquoted attribute value");
    const char quote = body[i++];
    const auto close = body.find(quote, i);
    if (close == std::string_view::npos) return fail(1 + name_at, "an unclosed attribute value");
    const std::string_view raw = body.substr(i, close - i);
    if (raw.find('<') != std::string_view::npos) return fail(1 + i, "'<' in an attribute value");
    if (auto d = decode(raw, 1 + i, a.value); !d) return std::unexpected(d.error());
    // Attribute values have their white space characters read as blanks.
    std::replace_if(a.value.begin(), a.value.end(), [](char ch) { return ch == '\t' || ch == '\n'; }, ' ');
    // A few names are compared with each other; past that a set keeps a tag of many
    // attributes linear (comparing each with all before it was quadratic). The names are
    // the views into the tag as written, which stay put while the strings move.
    const std::string_view written = body.substr(name_at, a.name.size());
    bool twice = false;
    if (nfew < kFewAttributes) {
      twice = std::find(few.begin(), few.begin() + nfew, written) != few.begin() + nfew;
      few[nfew++] = written;
    } else {
      if (many.empty()) many.insert(few.begin(), few.end());
      twice = !many.insert(written).second;
    }
    if (twice) return fail(1 + name_at, fmt::format("attribute {} given twice", a.name));
    if (attributes_.size() == kMaxAttributes)
      return fail(1 + name_at, fmt::format("more than {} attributes on one element", kMaxAttributes));
    attributes_.push_back(std::move(a));
    i = close + 1;
  }
  seen_root_ = true;
  open_.push_back(name_);
  pending_end_ = empty;
  pos_ += end + 1;
  return Event::start;
}

std::expected<Event, XmlError> Reader::end_tag(std::size_t end) {
  std::string_view body = data_.substr(pos_ + 2, end - 2);
  while (!body.empty() && is_space(body.back())) body.remove_suffix(1);
  if (open_.empty() || body != open_.back()) {
    return fail(0, open_.empty() ? fmt::format("</{}> without a start tag", body.substr(0, 64))
                                 : fmt::format("</{}> where </{}> was expected", body.substr(0, 64), open_.back()));
  }
  name_ = std::move(open_.back());
  open_.pop_back();
  attributes_.clear();
  pos_ += end + 1;
  return Event::end;
}

std::expected<Event, XmlError> Reader::step() {
  if (pending_end_) {
    pending_end_ = false;
    open_.pop_back();
    attributes_.clear();
    return Event::end;
  }
  for (;;) {
    auto any = want(1);
    if (!any) return std::unexpected(any.error());
    if (!*any) {
      if (!open_.empty()) return fail(0, fmt::format("<{}> is not closed", open_.back()));
      if (!seen_root_) return fail(0, "no root element");
      return Event::done;
    }
    if (consumed_ + pos_ == 0) {
      if (auto three = want(3); !three) return std::unexpected(three.error());
      if (data_.substr(0, 3) == "\xEF\xBB\xBF") {
        pos_ = 3;  // a byte order mark is no content
        continue;
      }
    }
    if (data_[pos_] != '<') {
      auto lt = find("<", 0);
      if (!lt) return std::unexpected(lt.error());
      const std::size_t len = *lt == std::string_view::npos ? data_.size() - pos_ : *lt;
      const std::string_view raw = data_.substr(pos_, len);
      if (open_.empty()) {
        if (!std::all_of(raw.begin(), raw.end(), is_space)) return fail(0, "text outside the root element");
        pos_ += len;
        continue;
      }
      if (auto d = decode(raw, 0, text_); !d) return std::unexpected(d.error());
      raw_ = raw;
      pos_ += len;
      return Event::text;
    }
    if (auto two = want(9); !two) return std::unexpected(two.error());
    const std::string_view head = data_.substr(pos_, 9);
    const auto skip_to = [&](std::string_view close, std::size_t from, const char* what) -> std::expected<std::size_t, XmlError> {
      auto at = find(close, from);
      if (!at) return std::unexpected(at.error());
      if (*at == std::string_view::npos) {
        return std::unexpected(XmlError{consumed_ + pos_, fmt::format("{} is not closed", what)});
      }
      return *at;
    };
    if (head.starts_with("<?")) {
      auto at = skip_to("?>", 2, "a processing instruction");
      if (!at) return std::unexpected(at.error());
      pos_ += *at + 2;
      continue;
    }
    if (head.starts_with("<!--")) {
      auto at = skip_to("-->", 4, "a comment");
      if (!at) return std::unexpected(at.error());
      pos_ += *at + 3;
      continue;
    }
    if (head.starts_with("<![CDATA[")) {
      if (open_.empty()) return fail(0, "text outside the root element");
      auto at = skip_to("]]>", 9, "a CDATA section");
      if (!at) return std::unexpected(at.error());
      raw_ = data_.substr(pos_ + 9, *at - 9);
      text_.assign(raw_);
      pos_ += *at + 3;
      return Event::text;
    }
    if (head.starts_with("<!")) return fail(0, "document type declarations are not supported");
    // Reading on may move the buffer under `head`.
    const bool closing = head.starts_with("</");
    auto end = tag_end();
    if (!end) return std::unexpected(end.error());
    if (*end == std::string_view::npos) return fail(0, "a tag is not closed");
    if (*end == std::string_view::npos - 1) return fail(0, "'<' inside a tag");
    if (closing) return end_tag(*end);
    return start_tag(*end);
  }
}

std::expected<Event, XmlError> Reader::next() {
  if (final_) return *final_;
  auto r = step();
  if (!r || *r == Event::done) final_ = r;
  return r;
}

}  // namespace hw::util::xml
