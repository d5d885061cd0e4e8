// The protected values as commands: the page reads them all into memory when it starts,
// and sets or deletes one at a time; it never keeps them readable in its web storage.
//   protected_values_load   {}              -> {name: value, ...}
//   protected_value_set     {name, value}   -> null
//   protected_value_delete  {name}          -> null
// A plain value the page finds in its storage is handed to protected_value_set and then
// replaced there by its name.
#pragma once

#include <memory>
#include <mutex>

#include "commands/table.hpp"
#include "platform/secrets.hpp"

namespace hw::commands {

// The shared state behind the commands: the store, opened at the first call in the
// application folder (the keyring where one runs, else the encrypted file).
struct ProtectedValues {
  std::mutex mutex;
  std::unique_ptr<platform::SecretStore> store;
};

void add_protected_commands(Table& t);

}  // namespace hw::commands
