/*
 * Reads, sets and deletes protected values through one secret store that is opened on demand. Each
 * command goes through with_store, which locks the shared state, opens the store if needed and
 * runs the command's step on it. Names and sizes are checked before that.
 */
#include "commands/protected.hpp"

#include "commands/dispatch.hpp"
#include "i18n.hpp"

namespace hw::commands {
namespace {

// Both limits count bytes, not characters: 256 pass, 257 are refused. The messages spell the
// numbers out, so change them together.
constexpr std::size_t kMaxName = 256, kMaxValue = 4096;

template <class F>
auto with_store(App& app, ProtectedValues& pv, F f) -> decltype(f(std::declval<platform::SecretStore&>())) {
  std::lock_guard lock(pv.mutex);
  // If the folder cannot be found, the error returns before the assignment, so the next call tries
  // again. The lock covers both opening and f.
  if (!pv.store) {
    HW_TRY(dir, app.data_dir());
    pv.store = platform::open_secret_store(dir);
  }
  return f(*pv.store);
}

Result<void> check_name(const std::string& name) {
  if (name.empty())
    return fail(invalid_tr("Der Name eines geschützten Werts darf nicht leer sein",
                           "The name of a protected value must not be empty"));
  if (name.size() > kMaxName)
    return fail(invalid_tr("Der Name eines geschützten Werts ist länger als 256 Bytes",
                           "The name of a protected value is longer than 256 bytes"));
  return {};
}

}  // namespace

void add_protected_commands(Table& t) {
  t.add(sync("protected_values_load", {"app", "values"},
             [](App& app, ProtectedValues& pv) -> Result<std::map<std::string, std::string>> {
               return with_store(app, pv, [](platform::SecretStore& s) { return s.all(); });
             }));
  t.add(sync("protected_value_set", {"app", "values", "name", "value"},
             [](App& app, ProtectedValues& pv, std::string name, std::string value) -> Result<void> {
               // A refused name returns here, before the store is opened or locked.
               HW_CHECK(check_name(name));
               if (value.size() > kMaxValue)
                 return fail(invalid_tr("Ein geschützter Wert ist länger als 4096 Bytes",
                                        "A protected value is longer than 4096 bytes"));
               return with_store(app, pv, [&](platform::SecretStore& s) { return s.set(name, value); });
             }));
  t.add(sync("protected_value_delete", {"app", "values", "name"},
             [](App& app, ProtectedValues& pv, std::string name) -> Result<void> {
               HW_CHECK(check_name(name));
               return with_store(app, pv, [&](platform::SecretStore& s) { return s.remove(name); });
             }));
}

}  // namespace hw::commands
