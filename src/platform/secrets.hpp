// Protected values: texts the cockpit must not keep readable in its web storage (the
// Wi-Fi passwords it remembers). Where the desktop runs a keyring (a Secret Service on
// the session bus) they live there; elsewhere they are encrypted with AES-256-GCM in the
// application folder under a random key of their own. No value is ever written to a log.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"

namespace hw::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Every value by name. Fails (`io`) when the store cannot be reached or read, or when
  // its file does not decrypt (a wrong key or an altered file).
  virtual Result<std::map<std::string, std::string>> all() = 0;
  // Stores `value` under `name`, replacing what was there.
  virtual Result<void> set(std::string_view name, std::string_view value) = 0;
  // Removes `name`; a name that is not there is no failure.
  virtual Result<void> remove(std::string_view name) = 0;
  // "keyring" or "file".
  virtual std::string_view kind() const = 0;
};

// The names of the file store's two files in its folder: the key (32 random bytes) and
// the values ("HWG1", a 12-byte nonce, the encrypted JSON object, the 16-byte tag). Both
// are created with mode 0600 and replaced by renaming; the key is made with the first
// value and never replaced while values exist.
inline constexpr std::string_view kSecretKeyFile = "geschuetzt.key";
inline constexpr std::string_view kSecretDataFile = "geschuetzt.dat";

// The file store in `dir` (which must exist). Not safe to use from two threads at once.
std::unique_ptr<SecretStore> file_secret_store(std::filesystem::path dir);

// The keyring store when a Secret Service answers on the session bus, else null with the
// reason in `why`. Its entries carry `scope` (the application folder), so that two
// folders (and tests) keep their values apart. Null in a build without libsecret.
std::unique_ptr<SecretStore> keyring_secret_store(std::string_view scope, std::string* why = nullptr);

// The keyring where one runs, else the file store in `dir`.
std::unique_ptr<SecretStore> open_secret_store(const std::filesystem::path& dir);

}  // namespace hw::platform
