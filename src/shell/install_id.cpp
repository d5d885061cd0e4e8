#include "shell/install_id.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/core.h>

#include "i18n.hpp"
#include "util/files.hpp"
#include "util/uuid.hpp"

namespace hw::shell {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_trimmed(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

AppError unwritable(int err) {
  return invalid_tr("Installations-ID nicht schreibbar", "Cannot write installation ID", std::strerror(err));
}

}  // namespace

Result<std::string> installation_id(const Result<fs::path>& dir) {
  if (!dir) return fail(AppError::invalid(dir.error().text()));
  const fs::path path = *dir / "installation-id";
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto have = read_trimmed(path);
    if (have && !have->empty()) return *have;
    std::error_code ec;
    // A blank file holds no identifier; it goes, and the exclusive create below decides
    // which of two racing callers writes the one that stays.
    if (have) fs::remove(path, ec);
    fs::create_directories(*dir, ec);
    // The identifier is written whole into a file of its own and then linked to its
    // name: link() fails when the name exists, so readers never see a half-written
    // identifier and a stored one is never replaced.
    const fs::path tmp = util::temp_path_for(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(unwritable(errno));
    const std::string id = util::new_uuid_v4();
    bool ok = ::write(fd, id.data(), id.size()) == static_cast<ssize_t>(id.size()) && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
      ok = false;
      err = errno;
    }
    fs::remove(tmp, ec);
    if (!ok && err == EEXIST) continue;  // another caller was first: read its identifier
    if (!ok) return fail(unwritable(err));
    return id;
  }
  return fail(unwritable(EEXIST));
}

}  // namespace hw::shell
