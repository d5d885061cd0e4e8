// Arbitrary bytes as an exchange file: the zip form (entry count, declared and real sizes,
// the document entry) and the text form, with small limits so that a hostile archive
// stays cheap. No entry may come out larger than the limits allow.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hwx/hwx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("hw-fuzz-exchange-" + std::to_string(::getpid()) + ".hwx");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  hw::hwx::Limits limits;
  limits.max_entries = 64;
  limits.max_document_bytes = 1u << 20;
  limits.max_media_bytes = 1u << 20;
  limits.max_total_bytes = 4u << 20;
  if (auto f = hw::hwx::read_file(file, limits)) {
    for (std::size_t i = 0; i < f->media_names().size(); ++i)
      if (auto bytes = f->media_bytes(i); bytes && bytes->size() > limits.max_media_bytes) std::abort();
  }
  (void)hw::hwx::read_document(file, limits);
  return 0;
}
