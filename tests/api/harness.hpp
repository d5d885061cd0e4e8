// A running read API over a small semester: the store's file copied into its own
// folder, a Dienst on a runtime of two threads, and a plain HTTP/1.1 client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "../support/free_ports.hpp"
#include "api/api.hpp"
#include "api/einstellungen.hpp"
#include "../rohdaten/fixture.hpp"

namespace hw::api::test {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(const std::string& name) const { return headers.contains(name); }
  std::string h(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// A socket connected to the port on 127.0.0.1 (or another loopback address, in network
// order); -1 when nothing listens there.
inline int loopback_connect(std::uint16_t port, std::uint32_t to = htonl(INADDR_LOOPBACK)) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = to;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on its own connection ("Connection: close"); the status 0 when nothing answers.
inline Reply http(std::uint16_t port, const std::string& method, const std::string& target,
                  std::vector<std::string> extra = {}, const std::string& host = "",
                  std::uint32_t to = htonl(INADDR_LOOPBACK)) {
  Reply r;
  const int fd = loopback_connect(port, to);
  if (fd < 0) return r;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " +
                    (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\nConnection: close\r\n";
  for (auto& e : extra) req += e + "\r\n";
  req += "\r\n";
  (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  auto end = all.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::string head = all.substr(0, end);
  r.body = all.substr(end + 4);
  std::size_t at = head.find("\r\n");
  r.status = std::atoi(head.substr(9, 3).c_str());
  while (at != std::string::npos && at < head.size()) {
    auto next = head.find("\r\n", at + 2);
    auto line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers[name] = value;
    at = next;
  }
  return r;
}

// Four ports that are free now, found by binding: a range picked by the process id met
// other programs' connections on a busy machine.
inline std::uint16_t test_first_port() { return hw::test::free_port_range(); }

class Api : public rohdaten::test::Semester {
 protected:
  void SetUp() override {
    Semester::SetUp();
    ::unsetenv("HALLWERK_API_SPERRE");
    dir = std::filesystem::temp_directory_path() / ("hw-api-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(store().backup_to(dir / "hallwerk.db"));
    dienst = std::make_shared<Dienst>(dir, Zugang{});
    dienst->erster_port = test_first_port();
    dienst->version = "1.22.0";
    dienst->nutzer_id = [] { return std::string("inst-1"); };
    dienst->oeffnen = [this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      return {};
    };
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
  }
  void TearDown() override {
    if (dienst) run(stop_server(dienst));
    arm_expiry_watch(dienst, ioc.get_executor(), std::nullopt);
    dienst.reset();
    work.reset();
    ioc.stop();
    for (auto& t : threads) t.join();
    std::filesystem::remove_all(dir);
    ::unsetenv("HALLWERK_API_SPERRE");
    Semester::TearDown();
  }
  static int& counter() {
    static int n = 0;
    return n;
  }

  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(ioc, std::move(a), boost::asio::use_future).get();
  }
  void run(boost::asio::awaitable<void> a) { boost::asio::co_spawn(ioc, std::move(a), boost::asio::use_future).get(); }

  // Switched on with a fresh key; answers the key.
  std::string switch_on(Wahl w = on()) {
    auto k = run(api_schluessel_neu(dienst, 30));
    EXPECT_TRUE(k) << k.error().message();
    auto s = run(api_set(dienst, w));
    EXPECT_TRUE(s && s->laeuft) << (s ? "" : s.error().message());
    return k ? k->schluessel : "";
  }
  static Wahl on() {
    Wahl w;
    w.aktiv = true;
    return w;
  }
  std::uint16_t port() { return dienst->laufend_port().value_or(std::pair<std::uint16_t, bool>{0, false}).first; }
  Reply get(const std::string& target, const std::string& key, const std::string& method = "GET") {
    return http(port(), method, target, {"Authorization: Bearer " + key});
  }

  std::filesystem::path dir;
  std::shared_ptr<Dienst> dienst;
  std::vector<std::string> opened;
  boost::asio::io_context ioc;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{ioc.get_executor()};
  std::vector<std::thread> threads;
};

}  // namespace hw::api::test
