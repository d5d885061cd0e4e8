// The real process started headless for a test: build/hallwerk in a fresh application
// directory, its one line on standard output read, plain HTTP/1.1 calls to its bridge.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace hw::test {

struct ProcessReply {
  int status = 0;
  std::string body;
};

// How to start the process: headless (no display, --headless) by default; `native`
// keeps the display and leaves the flag off. `dir` shares an application directory
// with another process (it is then not removed at the end).
struct Launch {
  bool native = false;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path dir;
  bool read_line = true;
  // Standard error goes to this file when one is named.
  std::filesystem::path err = {};
  // The program to run, when not the build's beside the test.
  std::filesystem::path bin = {};
};

class HeadlessProcess {
 public:
  HeadlessProcess() : HeadlessProcess(Launch{}) {}
  explicit HeadlessProcess(Launch launch) {
    std::random_device rd;
    owns_dir_ = launch.dir.empty();
    dir_ = owns_dir_ ? std::filesystem::temp_directory_path() / ("hw-headless-" + std::to_string(rd()) + std::to_string(rd()))
                     : launch.dir;
    std::filesystem::create_directories(dir_);
    auto bin = launch.bin.empty() ? std::filesystem::read_symlink("/proc/self/exe").parent_path() / "hallwerk" : launch.bin;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (!launch.err.empty()) {
        const int fd = open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2);
      }
      setenv("HALLWERK_APP_DIR", dir_.c_str(), 1);
      if (!launch.native) unsetenv("DISPLAY");
      // German texts, whatever language the machine runs in.
      for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(v);
      setenv("LANG", "C.UTF-8", 1);
      for (auto& [k, v] : launch.env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<std::string> argv{bin.string()};
      if (!launch.native) argv.push_back("--headless");
      argv.insert(argv.end(), launch.args.begin(), launch.args.end());
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(bin.c_str(), raw.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    if (!launch.read_line) return;
    line_ = read_line(std::chrono::seconds(60));
    std::smatch m;
    static const std::regex shape(R"(HallWerk cockpit: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})\n)");
    if (std::regex_match(line_, m, shape)) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~HeadlessProcess() { stop(); }

  // Ends the process (SIGTERM) and returns what it wrote after the first line.
  std::string stop() { return wait_end(true); }

  // Waits up to `limit` for the process to end by itself (killed after that) and returns
  // what it wrote after the first line; the exit status is kept.
  std::string wait_end(bool terminate, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::string rest;
    if (pid_ > 0) {
      if (terminate) kill(pid_, SIGTERM);
      auto until = std::chrono::steady_clock::now() + limit;
      int st = 0;
      for (;;) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
          char buf[4096];
          ssize_t n = read(out_, buf, sizeof buf);
          if (n > 0)
            rest.append(buf, static_cast<std::size_t>(n));
          else
            usleep(20'000);  // closed: only the exit is awaited
        }
        if (waitpid(pid_, &st, WNOHANG) == pid_) break;
        if (std::chrono::steady_clock::now() > until) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &st, 0);
          break;
        }
      }
      exit_status_ = st;
      pid_ = -1;
      close(out_);
      std::error_code ec;
      if (owns_dir_) std::filesystem::remove_all(dir_, ec);
    }
    return rest;
  }
  const std::filesystem::path& dir() const { return dir_; }

  const std::string& line() const { return line_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  int exit_status() const { return exit_status_; }

  // One request on its own connection; headers given replace the defaults (Host, token).
  ProcessReply request(const std::string& method, const std::string& target, const std::string& body,
                std::map<std::string, std::string> headers = {}) const {
    std::map<std::string, std::string> h{{"Host", "127.0.0.1:" + std::to_string(port_)},
                                         {"X-HallWerk-Token", token_},
                                         {"Content-Type", "application/json"},
                                         {"Content-Length", std::to_string(body.size())},
                                         {"Connection", "close"}};
    for (auto& [k, v] : headers) h[k] = v;
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    for (auto& [k, v] : h)
      if (!v.empty()) req += k + ": " + v + "\r\n";
    req += "\r\n";
    req += body;
    return send_raw(req);
  }

  ProcessReply post(const std::string& command, const std::string& args,
                    std::map<std::string, std::string> headers = {}) const {
    return request("POST", "/ipc/" + command, args, std::move(headers));
  }

  ProcessReply send_raw(const std::string& req) const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ProcessReply r;
    // A process that never answers fails the request instead of holding the test.
    timeval tv{300, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return r;
    }
    std::size_t off = 0;
    while (off < req.size()) {
      ssize_t n = send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;  // the server may refuse before the body is sent
      off += static_cast<std::size_t>(n);
    }
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<std::size_t>(n));
    close(fd);
    auto sp = all.find(' ');
    auto end = all.find("\r\n\r\n");
    if (sp == std::string::npos || end == std::string::npos) return r;
    r.status = std::stoi(all.substr(sp + 1, 3));
    r.body = all.substr(end + 4);
    headers_seen_ = all.substr(0, end);
    return r;
  }
  // The header block of the last reply.
  const std::string& last_headers() const { return headers_seen_; }

 private:
  std::string read_line(std::chrono::seconds limit) {
    std::string s;
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(out_, &c, 1) != 1) break;
      s += c;
      if (c == '\n') break;
    }
    return s;
  }

  std::filesystem::path dir_;
  bool owns_dir_ = true;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string line_;
  int port_ = 0;
  std::string token_;
  int exit_status_ = -1;
  mutable std::string headers_seen_;
};

}  // namespace hw::test
