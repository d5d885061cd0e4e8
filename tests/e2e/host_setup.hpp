// What both browser-test hosts share: a fresh folder with its media folder, removed
// when the host ends, the store on a database file inside it, and the loop that
// takes the test's actions line by line.
#pragma once

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "store/core/store.hpp"

namespace hw::test {

struct HostDir {
  std::filesystem::path dir;
  explicit HostDir(const std::string& prefix) {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir / "media");
  }
  ~HostDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  HostDir(const HostDir&) = delete;
  HostDir& operator=(const HostDir&) = delete;
  std::filesystem::path media() const { return dir / "media"; }
};

// The store on hallwerk.db in the folder, migrated by the real store code; null
// (with the reason on standard error) when it cannot be opened.
inline std::shared_ptr<store::Store> open_host_store(const HostDir& d) {
  auto opened = store::Store::open(d.dir / "hallwerk.db");
  if (!opened) {
    std::cerr << opened.error().message << "\n";
    return nullptr;
  }
  return std::move(*opened);
}

// Reads "<command> <argument>" lines until "quit" or the end of input and prints
// the handler's answer to each as one line.
inline void serve_commands(const std::function<std::string(const std::string& cmd, const std::string& arg)>& handle) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::getline(in >> std::ws, arg);
    if (cmd == "quit") return;
    std::cout << handle(cmd, arg) << std::endl;
  }
}

}  // namespace hw::test
