// The application as the commands see it in a test: only its data folder.
#pragma once

#include <filesystem>
#include <utility>

#include "commands/table.hpp"

namespace hw::test {

class FolderApp : public commands::App {
 public:
  explicit FolderApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void set_window_titles() override {}
  Result<std::filesystem::path> data_dir() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace hw::test
