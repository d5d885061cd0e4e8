/*
 * Keeps named secret strings behind one interface, either in the desktop keyring or in an
 * encrypted file with its key beside it. open_secret_store prefers the keyring and falls back to
 * the file when no Secret Service is found or the build lacks libsecret. FileStore handles its
 * values as one map: a change reads and decrypts everything, edits the map, seals it anew and
 * replaces the file. KeyringStore holds one item per name and finds its items by scope. Failures
 * travel as Result values, with messages built by io_tr.
 */
#include "platform/secrets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#ifdef HW_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#include "i18n.hpp"
#include "json/lenient.hpp"
#include "util/files.hpp"

namespace hw::platform {
namespace fs = std::filesystem;

namespace {

// A sealed file is the magic (4 bytes), the nonce (12), the ciphertext, as long as the plaintext,
// and the tag (16). A plaintext of 2 bytes thus makes a file of 34.
constexpr std::string_view kMagic = "HWG1";
constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

// A buffer that is wiped when it goes: plaintexts and the key never linger in freed memory.
struct Wiped {
  std::string s;
  // A plain memset could be optimized away just before the memory is freed. Declaring the
  // destructor also suppresses the implicit move, so handing a Wiped on copies it and each copy
  // wipes its own bytes.
  ~Wiped() { OPENSSL_cleanse(s.data(), s.size()); }
};

AppError io_tr(std::string_view de, std::string_view en, std::string_view cause = {}) {
  std::string m(i18n::tr(de, en));
  if (!cause.empty()) m += ": " + std::string(cause);
  return AppError::io(std::move(m));
}

// One message for both causes, because a failed GCM tag check cannot tell a wrong key from altered
// data.
AppError undecryptable() {
  return io_tr("Die geschützten Werte lassen sich nicht entschlüsseln (falscher Schlüssel oder veränderte Datei)",
               "The protected values cannot be decrypted (wrong key or altered file)");
}

// The whole file, or none when it does not exist.
Result<std::optional<Wiped>> read_file(const fs::path& p) {
  // With O_NOFOLLOW a symbolic link as the last path component is an error, not a missing file.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a missing file counts as "nothing stored yet". If other errors did too, all() would
    // show an unreadable store as empty and the next set would overwrite it.
    if (errno == ENOENT) return std::optional<Wiped>();
    return fail(io_tr("Geschützte Werte nicht lesbar", "Cannot read the protected values", std::strerror(errno)));
  }
  std::optional<Wiped> out(std::in_place);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may change errno.
      const int e = errno;
      ::close(fd);
      return fail(io_tr("Geschützte Werte nicht lesbar", "Cannot read the protected values", std::strerror(e)));
    }
    if (n == 0) break;
    out->s.append(buf, static_cast<std::size_t>(n));
  }
  // buf is not a Wiped, so what the last reads left in it is cleared by hand.
  OPENSSL_cleanse(buf, sizeof buf);
  ::close(fd);
  return out;
}

// Written beside the target with mode 0600 from the start, then renamed over it.
std::error_code write_private(const fs::path& target, std::string_view bytes) {
  const fs::path temp = util::temp_path_for(target);
  // O_EXCL refuses an existing name. The mode applies only when a file is created, so a reused one
  // would keep its old permissions.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  std::size_t off = 0;
  // write may take fewer bytes than offered: after 60 of 100, the next round offers the remaining
  // 40 from offset 60.
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Captures errno before close and unlink can change it.
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      ::unlink(temp.c_str());
      return ec;
    }
    off += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The target is untouched up to this point, so a failed write leaves the previous contents in
  // place.
  return util::commit_temp_file(temp, target);
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Encrypts with AES-256-GCM. The key must be 32 bytes long, as read_key ensures: OpenSSL reads
// that many from the pointer without knowing the view's length.
std::optional<std::string> seal(std::string_view key, std::string_view plain) {
  std::string out(kMagic);
  std::string nonce(kNonceBytes, '\0');
  // Each call needs a new nonce. The same key serves every write, and GCM loses both secrecy and
  // authenticity when a nonce repeats under one key.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(kNonceBytes)) != 1) return std::nullopt;
  out += nonce;
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  int n = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k, iv) != 1) return std::nullopt;
  // The header is authenticated too: a file cannot be passed off under another format.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) != 1)
    return std::nullopt;
  // Sized once for ciphertext and tag, so that o stays valid. For 2 bytes of plaintext, at is 16,
  // the ciphertext fills 16 and 17, and the tag starts at 18.
  const std::size_t at = out.size();
  out.resize(at + plain.size() + kTagBytes);
  auto* o = reinterpret_cast<unsigned char*>(out.data() + at);
  if (EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    return std::nullopt;
  int m = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), o + n, &m) != 1) return std::nullopt;
  // The tag is available only after the final step.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), o + plain.size()) != 1)
    return std::nullopt;
  return out;
}

// The reverse of seal. None covers a foreign or short file, a wrong key and altered bytes alike.
std::optional<Wiped> open_sealed(std::string_view key, std::string_view file) {
  // Has to precede the slicing: below 32 bytes the length of body would wrap around. Exactly 32
  // bytes is a valid file with an empty plaintext.
  if (file.size() < kMagic.size() + kNonceBytes + kTagBytes || !file.starts_with(kMagic)) return std::nullopt;
  const auto* iv = reinterpret_cast<const unsigned char*>(file.data() + kMagic.size());
  const std::string_view body = file.substr(kMagic.size() + kNonceBytes, file.size() - kMagic.size() - kNonceBytes - kTagBytes);
  // A copy, because the ctrl call takes a non-const pointer.
  std::string tag(file.substr(file.size() - kTagBytes));
  Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), iv) != 1)
    return std::nullopt;
  // Feeds in the same header as seal did, with a null output marking it as authenticated data
  // only; leaving it out would make the tag check fail.
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic.data()),
                        static_cast<int>(kMagic.size())) != 1)
    return std::nullopt;
  Wiped plain;
  plain.s.resize(body.size());
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.s.data()), &n,
                        reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) != 1)
    return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1)
    return std::nullopt;
  int m = 0;
  // The tag is checked only here. Until this returns 1, plain holds unverified bytes and must not
  // be used; on failure its destructor wipes them.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.s.data()) + n, &m) != 1) return std::nullopt;
  return plain;
}

// Two files in one directory, a raw key and a sealed JSON object of strings. Without the data file
// the store is empty; data without its key is an error.
class FileStore : public SecretStore {
 public:
  explicit FileStore(fs::path dir) : key_path_(dir / kSecretKeyFile), data_path_(dir / kSecretDataFile) {}

  Result<std::map<std::string, std::string>> all() override {
    HW_TRY(data, read_file(data_path_));
    if (!data) return std::map<std::string, std::string>{};
    // Reading does not create a key, since a new one could not open the existing data.
    HW_TRY(key, read_key(false));
    if (!key) return fail(undecryptable());  // values without their key
    auto plain = open_sealed(key->s, data->s);
    if (!plain) return fail(undecryptable());
    auto v = ::hw::json::parse_lenient_or(plain->s, nullptr);
    if (!v.is_object()) return fail(undecryptable());
    std::map<std::string, std::string> out;
    for (auto& [k, x] : v.items())
      if (x.is_string()) out[k] = x.get<std::string>();
    return out;
  }

  Result<void> set(std::string_view name, std::string_view value) override {
    // When the old values cannot be read, this returns before anything is written, so an
    // unreadable store is not replaced by one holding just the new value.
    HW_TRY(values, all());
    values[std::string(name)] = std::string(value);
    return write(values);
  }

  Result<void> remove(std::string_view name) override {
    HW_TRY(values, all());
    // An unknown name counts as removed and causes no write, hence no new key either.
    if (values.erase(std::string(name)) == 0) return {};
    return write(values);
  }

  std::string_view kind() const override { return "file"; }

 private:
  // The key, made when `create` asks and there is none; none when it is missing.
  Result<std::optional<Wiped>> read_key(bool create) {
    HW_TRY(key, read_file(key_path_));
    if (key) {
      // A key of the wrong length is reported, not replaced: a new key would make the existing
      // data unreadable for good.
      if (key->s.size() != kKeyBytes)
        return fail(io_tr("Der Schlüssel der geschützten Werte ist beschädigt",
                          "The key of the protected values is damaged"));
      return key;
    }
    if (!create) return std::optional<Wiped>();
    Wiped fresh;
    fresh.s.resize(kKeyBytes);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.s.data()), static_cast<int>(kKeyBytes)) != 1)
      return fail(io_tr("Kein Zufall für den Schlüssel", "No randomness for the key"));
    // Linked into place, never renamed over: a key another process made a moment ago wins.
    const fs::path temp = util::temp_path_for(key_path_);
    // write_private uses a temporary file of its own, so temp is complete before link gives it the
    // final name.
    if (auto ec = write_private(temp, fresh.s))
      return fail(io_tr("Schlüssel nicht schreibbar", "Cannot write the key", ec.message()));
    // link fails with EEXIST where rename would overwrite. That case is no error, as a key is then
    // in place.
    const int linked = ::link(temp.c_str(), key_path_.c_str());
    const int e = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && e != EEXIST)
      return fail(io_tr("Schlüssel nicht schreibbar", "Cannot write the key", std::strerror(e)));
    // Reads the key back from disk, so a process that lost the race uses the winner's key and not
    // its own fresh one. Passing false limits the recursion to one level.
    return read_key(false);
  }

  Result<void> write(const std::map<std::string, std::string>& values) {
    // The key is written before any data sealed with it. Stopping in between leaves a key without
    // data, which all() takes as an empty store.
    HW_TRY(key, read_key(true));
    Wiped plain{nlohmann::json(values).dump()};
    auto sealed = seal(key->s, plain.s);
    if (!sealed) return fail(io_tr("Verschlüsseln fehlgeschlagen", "Encryption failed"));
    if (auto ec = write_private(data_path_, *sealed))
      return fail(io_tr("Geschützte Werte nicht schreibbar", "Cannot write the protected values", ec.message()));
    return {};
  }

  fs::path key_path_, data_path_;
};

#ifdef HW_HAVE_LIBSECRET

const SecretSchema* schema() {
  // The schema name and attribute names are stored with each item and used to find it again, so
  // changing one leaves existing items unfound. The entry with the null name ends the list.
  static const SecretSchema s = {"com.vandrell.hallwerk.Geschuetzt",
                                 SECRET_SCHEMA_NONE,
                                 {{"ordner", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// An attribute table that borrows its strings: it has no destroy functions and add copies nothing,
// so they must live until the table's last use.
struct Attrs {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  ~Attrs() { g_hash_table_unref(t); }
  void add(const char* k, const std::string& v) { g_hash_table_insert(t, const_cast<char*>(k), const_cast<char*>(v.c_str())); }
};

// Takes ownership of e and frees it after copying the message; null gives an error without a
// cause.
AppError keyring_error(GError* e) {
  std::string cause = e && e->message ? e->message : "";
  g_clear_error(&e);
  return io_tr("Schlüsselbund nicht erreichbar", "Keyring not reachable", cause);
}

class KeyringStore : public SecretStore {
 public:
  explicit KeyringStore(std::string scope) : scope_(std::move(scope)) {}

  Result<std::map<std::string, std::string>> all() override {
    Attrs a;
    a.add("ordner", scope_);
    GError* err = nullptr;
    // Only the scope is given, so the search matches the items of every name under it. Unlocking
    // may ask the user for a password.
    GList* found = secret_password_searchv_sync(
        schema(), a.t, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &err);
    if (err) return fail(keyring_error(err));
    std::map<std::string, std::string> out;
    for (GList* l = found; l; l = l->next) {
      auto* item = static_cast<SecretRetrievable*>(l->data);
      GHashTable* attrs = secret_retrievable_get_attributes(item);
      const char* name = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "name")) : nullptr;
      SecretValue* v = secret_retrievable_retrieve_secret_sync(item, nullptr, &err);
      // One unreadable item fails the whole call, so callers do not get a partial map. The
      // attributes and the list have no destructors and are released on this path too.
      if (err) {
        if (attrs) g_hash_table_unref(attrs);
        g_list_free_full(found, g_object_unref);
        return fail(keyring_error(err));
      }
      if (name && v) {
        gsize n = 0;
        const gchar* text = secret_value_get(v, &n);
        // Both name and text are borrowed, so they are copied before the releases below.
        out[name] = std::string(text, n);
      }
      if (v) secret_value_unref(v);
      if (attrs) g_hash_table_unref(attrs);
    }
    g_list_free_full(found, g_object_unref);
    return out;
  }

  Result<void> set(std::string_view name, std::string_view value) override {
    Attrs a;
    // A named copy that outlives the call, because the table stores only its pointer.
    const std::string n(name);
    a.add("ordner", scope_);
    a.add("name", n);
    Wiped v{std::string(value)};
    const std::string label = "HallWerk: " + n;
    GError* err = nullptr;
    // An item with the same scope and name is updated, so setting a name twice leaves one item.
    if (!secret_password_storev_sync(schema(), a.t, SECRET_COLLECTION_DEFAULT, label.c_str(), v.s.c_str(), nullptr, &err))
      return fail(keyring_error(err));
    return {};
  }

  Result<void> remove(std::string_view name) override {
    Attrs a;
    const std::string n(name);
    a.add("ordner", scope_);
    a.add("name", n);
    GError* err = nullptr;
    secret_password_clearv_sync(schema(), a.t, nullptr, &err);
    // Judged by err and not by the return value, which is also false when nothing matched;
    // removing an unknown name succeeds, as in FileStore.
    if (err) return fail(keyring_error(err));
    return {};
  }

  std::string_view kind() const override { return "keyring"; }

 private:
  std::string scope_;
};

// Whether a Secret Service owns its name on the session bus or can be started there.
// Asked of the bus itself, so that a machine without a keyring never waits for one.
bool secret_service_runs(std::string* why) {
  // Without this variable GLib would look for a bus, or try to start one, by itself.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!addr || !*addr) {
    if (why) *why = "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return false;
  }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (why) *why = std::string("the session bus does not answer: ") + (err ? err->message : "");
    g_clear_error(&err);
    return false;
  }
  // Each question waits at most 2000 ms. A failed call gives null, which counts as "no"; a
  // non-null reply belongs to the caller.
  auto ask = [&](const char* method, GVariant* args) -> GVariant* {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  };
  bool found = false;
  if (GVariant* r = ask("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
    // g_variant_get writes a gboolean, which is an int, so a bool must not be passed here.
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    found = owned;
    g_variant_unref(r);
  }
  // A service that is not running yet still counts when the bus can start it on first use.
  if (!found)
    if (GVariant* r = ask("ListActivatableNames", nullptr)) {
      // "&s" lends name out of the reply, so r must outlive the loop.
      GVariantIter* it = nullptr;
      const gchar* name = nullptr;
      g_variant_get(r, "(as)", &it);
      while (!found && g_variant_iter_next(it, "&s", &name)) found = g_strcmp0(name, "org.freedesktop.secrets") == 0;
      g_variant_iter_free(it);
      g_variant_unref(r);
    }
  // The connection is shared within the process; this gives back only the reference taken here.
  g_object_unref(bus);
  if (!found && why) *why = "no Secret Service (org.freedesktop.secrets) on the session bus";
  return found;
}

#endif

}  // namespace

std::unique_ptr<SecretStore> file_secret_store(fs::path dir) { return std::make_unique<FileStore>(std::move(dir)); }

// A null result means there is no usable keyring; only then is the reason written to why, which
// may itself be null.
std::unique_ptr<SecretStore> keyring_secret_store(std::string_view scope, std::string* why) {
#ifdef HW_HAVE_LIBSECRET
  if (!secret_service_runs(why)) return nullptr;
  return std::make_unique<KeyringStore>(std::string(scope));
#else
  (void)scope;
  if (why) *why = "this build has no keyring support (libsecret)";
  return nullptr;
#endif
}

// The directory's text doubles as the keyring scope, which keeps the items of different data
// directories apart. The choice is made anew on each call, and no values move between keyring and
// file.
std::unique_ptr<SecretStore> open_secret_store(const fs::path& dir) {
  if (auto k = keyring_secret_store(dir.string())) return k;
  return file_secret_store(dir);
}

}  // namespace hw::platform
