// Zip access with size caps, and the OOXML package helpers (relationships, part
// names, cell references, escapes) that the XML and the binary workbook share.
#include <zip.h>

#include <fmt/format.h>

#include <pugixml.hpp>

#include "tabellen/detail.hpp"
#include "text/text.hpp"

namespace hw::tabellen::detail {

std::string too_many_cells(const Limits& limits) {
  return cause("mehr als {} Zellen mit Wert (die Grenze für eine Liste)",
               "more than {} cells with a value (the limit for a list)", limits.max_cells);
}

// A limit of whole megabytes is shown in MB, any other in bytes, so the message never rounds:
// 33554432 gives "32 MB", while 1572864 stays "1572864 bytes".
std::string too_much_text(const Limits& limits) {
  const std::size_t mb = 1024 * 1024;
  const std::string amount = limits.max_text_bytes % mb == 0 ? fmt::format("{} MB", limits.max_text_bytes / mb)
                                                             : cause("{} Bytes", "{} bytes", limits.max_text_bytes);
  return cause("die Zellen enthalten zusammen mehr als {} Text (die Grenze für eine Liste)",
               "the cells hold more than {} of text together (the limit for a list)", amount);
}

// Takes `n` cells of `text_bytes` each from what is left, or takes nothing and returns the
// message. Both checks come before both subtractions, so a refused call leaves the budget as it
// was.
std::optional<std::string> CellBudget::take(std::uint64_t n, std::uint64_t text_bytes) {
  if (n > cells_) return too_many_cells(limits_);
  // Dividing instead of multiplying keeps a huge `n * text_bytes` from wrapping round and passing.
  // With 10 bytes left and 4 per cell, 10 / 4 = 2, so three cells are refused. The test for zero
  // guards the division.
  if (text_bytes > 0 && n > text_ / text_bytes) return too_much_text(limits_);
  cells_ -= n;
  text_ -= n * text_bytes;
  return std::nullopt;
}

// Turns 0-based positions into a name such as "B7" for row 6, column 1. Both additions are done in
// 64 bits, so even the largest 32-bit index does not wrap to 0.
std::string cell_name(std::uint32_t row, std::uint32_t col) {
  std::string letters;
  // Column letters have no zero digit, hence the `c - 1` in each step. Column 27 starts as c = 28:
  // 27 % 26 = 1 gives 'B', then c = 27 / 26 = 1 gives 'A' in front, so "AB".
  for (std::uint64_t c = std::uint64_t{col} + 1; c > 0; c = (c - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  }
  return letters + std::to_string(std::uint64_t{row} + 1);
}

struct ZipPackage::Impl {
  zip_t* archive = nullptr;
  Limits limits;
  std::size_t unpacked = 0;
  ~Impl() {
    // The archive is only read, so it is discarded rather than closed with a write-back. This also
    // frees the zip source that the archive took over.
    if (archive != nullptr) zip_discard(archive);
  }
};

// These members are defined here because destroying the `unique_ptr` needs the complete `Impl`.
ZipPackage::ZipPackage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipPackage::ZipPackage(ZipPackage&&) noexcept = default;
ZipPackage& ZipPackage::operator=(ZipPackage&&) noexcept = default;
ZipPackage::~ZipPackage() = default;

Read<ZipPackage> ZipPackage::open(std::span<const unsigned char> bytes, const Limits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 means that libzip neither copies nor frees the buffer. The caller's bytes must therefore
  // stay valid and unchanged as long as the package is in use.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    // The message belongs to `error`, so it is copied before `zip_error_fini` releases it.
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    return broken("zip: " + cause, true);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // The archive owns the source only once opening has succeeded. After a failure it must be
    // freed here, and after a success it must not be.
    zip_source_free(source);
    std::string cause = zip_error_strerror(&error);
    zip_error_fini(&error);
    return broken("zip: " + cause, true);
  }
  zip_error_fini(&error);
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  impl->limits = limits;
  return ZipPackage(std::move(impl));
}

bool ZipPackage::has(std::string_view name) const {
  // The copy into a string supplies the terminating NUL that libzip needs and a `string_view` does
  // not promise. Names match without regard to case, as in `stream`, so both find the same entry.
  return zip_name_locate(impl_->archive, std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

// Finds the entry, checks its declared size against both caps, opens it and returns a source that
// unpacks piece by piece. The source holds the open entry but not the archive, so it has to be
// read while the package is alive.
Read<util::xml::Source> ZipPackage::stream(std::string_view name) {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(impl_->archive, key.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return broken(cause("{} fehlt", "{} is missing", key));
  zip_stat_t st;
  zip_stat_init(&st);
  // libzip marks which fields it could fill in. Without the size flag `st.size` means nothing, and
  // the checks below would rest on it.
  if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      (st.valid & ZIP_STAT_SIZE) == 0) {
    return broken(fmt::format("{}: {}", key, zip_strerror(impl_->archive)), true);
  }
  const Limits& limits = impl_->limits;
  // The declared size is checked before anything is unpacked, and the reading
  // below stops at it, so a lying header cannot unpack more either.
  if (st.size > limits.max_entry_bytes) {
    return broken(cause("{} ergibt entpackt mehr als {} Bytes", "{} unpacks to more than {} bytes", key,
                        limits.max_entry_bytes),
                  true);
  }
  // `unpacked` never exceeds the limit, because only sizes that passed this test are added, so the
  // subtraction cannot wrap. With a limit of 256 and 200 already taken, an entry of 60 is refused
  // since only 56 are left. Streaming the same part twice charges it twice.
  if (st.size > limits.max_unpacked_bytes - impl_->unpacked) {
    return broken(cause("das Paket ergibt entpackt mehr als {} Bytes", "the package unpacks to more than {} bytes",
                        limits.max_unpacked_bytes),
                  true);
  }
  zip_file_t* raw = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
  if (raw == nullptr) return broken(fmt::format("{}: {}", key, zip_strerror(impl_->archive)), true);
  // The declared size is taken from the package's budget at once; the stream gives
  // exactly that many bytes or fails.
  impl_->unpacked += static_cast<std::size_t>(st.size);
  // Copies of the lambda below share this handle and the counter `got`, so they continue one
  // another's reading, and the entry is closed when the last copy goes.
  std::shared_ptr<zip_file_t> file(raw, [](zip_file_t* f) { zip_fclose(f); });
  const std::size_t declared = static_cast<std::size_t>(st.size);
  auto got = std::make_shared<std::size_t>(0);
  return util::xml::Source([file, declared, got, key](char* buffer, std::size_t size)
                               -> Result<std::size_t> {
    const auto mismatch = [&] {
      return fail(AppError::invalid(
          cause("{}: die Größe passt nicht zu ihrer Angabe im Kopf", "{}: size does not match its header", key)));
    };
    // One byte past the declared size shows a header that lies.
    const std::size_t ask = std::min(size, declared - *got + 1);
    const zip_int64_t n = zip_fread(file.get(), buffer, ask);
    if (n < 0) return fail(AppError::invalid(fmt::format("{}: {}", key, zip_file_strerror(file.get()))));
    *got += static_cast<std::size_t>(n);
    if (*got > declared || (n == 0 && *got != declared)) return mismatch();
    return static_cast<std::size_t>(n);
  });
}

// Collects a whole part in memory by draining `stream`, so the same caps apply.
Read<std::string> ZipPackage::read(std::string_view name) {
  auto source = stream(name);
  if (!source) return std::unexpected(source.error());
  std::string out;
  for (;;) {
    const std::size_t had = out.size();
    // Each round adds room for 64 KiB and then cuts it back to what arrived, so no padding zeros
    // remain. A count of 0 comes only once the declared size is reached, so the returned text is
    // complete.
    out.resize(had + 64 * 1024);
    auto n = (*source)(out.data() + had, 64 * 1024);
    if (!n) return broken(n.error().message(), true);
    out.resize(had + *n);
    if (*n == 0) return out;
  }
}

// Drops the namespace prefix, which each producer may choose freely: "x:sheet" and "sheet" both
// give "sheet". The result points into `name` and must not outlive it.
std::string_view local_name(const char* name) {
  std::string_view s(name);
  const auto colon = s.find(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

Read<std::unique_ptr<pugi::xml_document>> parse_xml(const std::string& xml, std::string_view part,
                                                    bool mixed_space) {
  auto doc = std::make_unique<pugi::xml_document>();
  // pugixml drops text made only of white space by default. The single form keeps it where it is
  // an element's only child, as in `<t> </t>`; the mixed form keeps it between sibling elements
  // too.
  const unsigned space = mixed_space ? pugi::parse_ws_pcdata : pugi::parse_ws_pcdata_single;
  const auto result = doc->load_buffer(xml.data(), xml.size(), pugi::parse_default | space, pugi::encoding_utf8);
  if (!result) {
    return broken(cause("{}: XML-Fehler an Stelle {}: {}", "{}: XML error at offset {}: {}", part, result.offset,
                        result.description()));
  }
  return doc;
}

// Turns a relationship target into a part name without a leading slash. From "xl/workbook.xml",
// the target "../docProps/core.xml" becomes "xl/../docProps/core.xml" and then
// "docProps/core.xml". A target that begins with '/' counts from the package root and ignores the
// source part.
std::string resolve_part(std::string_view source_part, std::string_view target) {
  std::string combined;
  if (target.starts_with('/')) {
    combined = std::string(target.substr(1));
  } else {
    const auto slash = source_part.rfind('/');
    if (slash != std::string_view::npos) combined = std::string(source_part.substr(0, slash + 1));
    combined += target;
  }
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= combined.size()) {
    auto end = combined.find('/', start);
    if (end == std::string::npos) end = combined.size();
    std::string piece = combined.substr(start, end - start);
    if (piece == "..") {
      // A ".." above the root has nothing to remove and is ignored, so the result stays inside the
      // package.
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(std::move(piece));
    }
    start = end + 1;
  }
  std::string joined;
  for (const auto& p : pieces) {
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined;
}

// A part's relationships lie in a `_rels` folder beside it: "xl/workbook.xml" leads to
// "xl/_rels/workbook.xml.rels", and the empty name, which stands for the package itself, to
// "_rels/.rels". A missing or broken file gives an empty list, not an error, so callers need a
// fallback.
std::vector<Relationship> relationships(ZipPackage& package, std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string folder = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  const std::string file = std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
  const std::string rels_part = folder + "_rels/" + file + ".rels";
  std::vector<Relationship> out;
  auto xml = package.read(rels_part);
  if (!xml) return out;
  auto doc = parse_xml(*xml, rels_part);
  if (!doc) return out;
  for (pugi::xml_node rel : (*doc)->document_element().children()) {
    if (local_name(rel.name()) != "Relationship") continue;
    // External targets are addresses outside the package and would be mangled if resolved as part
    // names.
    if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    out.push_back({rel.attribute("Id").value(), rel.attribute("Type").value(),
                   resolve_part(part, rel.attribute("Target").value())});
  }
  return out;
}

// Reads "AB12" as column 27 and row 11, both 0-based: 'A' gives 1, then 'B' gives 1 * 26 + 2 = 28.
// `row` and `col` are written only on success. Anything but letters followed by digits is refused,
// including "$A$1".
bool parse_cell_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Clearing bit 0x20 turns an ASCII lower-case letter into its capital and leaves capitals
    // alone.
    const char u = static_cast<char>(ref[i] & ~0x20);
    c = c * 26 + static_cast<std::uint64_t>(u - 'A' + 1);
    // Checked after every letter, as the row is after every digit, so a long reference is refused
    // before the number can overflow.
    if (c > 0x100000) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > 0x7FFFFFFF) return false;
  }
  // Rows are numbered from 1 in the text; a 0 would wrap round in the `r - 1` below.
  if (r == 0) return false;
  row = static_cast<std::uint32_t>(r - 1);
  col = static_cast<std::uint32_t>(c - 1);
  return true;
}

// Replaces each `_xHHHH_` with the character of that hexadecimal code, so "_x000D_" becomes a
// carriage return. Anything that does not match fully is copied unchanged.
std::string decode_ooxml_escapes(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      int v = 0;
      bool ok = true;
      for (std::size_t k = 2; k < 6; ++k) {
        const int h = hex(s[i + k]);
        if (h < 0) {
          ok = false;
          break;
        }
        v = v * 16 + h;
      }
      if (ok) {
        hw::text::append_utf8(out, static_cast<char32_t>(v));
        // Skips six characters, and the loop's `++i` the seventh. Decoded output is not scanned
        // again, so "_x005F_x000D_" gives the literal text "_x000D_": the first escape yields '_',
        // and "x000D_" no longer starts with one.
        i += 6;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace hw::tabellen::detail
