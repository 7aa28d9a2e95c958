#pragma once
// Loopback stand-in for the vendor's live gateway: greets, sends a challenge, checks the SHA-256 response
// against the key it knows (computed here, independently of the client), accepts the subscription lines and
// the session start, then hands the connection to the test's script, which sends DBN bytes at its own pace,
// stalls or drops the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class DatabentoLiveFake {
 public:
  struct Session {
    int fd = -1;
    std::vector<std::string> lines;  // subscription lines and the start line, as received
    const std::atomic<bool>* stopping = nullptr;
    // False once the client has gone or the fake is stopping.
    bool send(const std::string& bytes) {
      size_t off = 0;
      while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
      }
      return !*stopping;
    }
    // Holds the connection open, sending nothing, until the client closes it or the fake stops.
    void stall() {
      char b[256];
      while (!*stopping) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && recv(fd, b, sizeof b, 0) <= 0) return;
      }
    }
  };
  using Script = std::function<void(Session&)>;

  explicit DatabentoLiveFake(std::string key) : key_(std::move(key)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    listen(listen_fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~DatabentoLiveFake() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_script(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }
  // While refusing, every new connection is closed before the greeting, as a gateway that is down.
  void set_refusing(bool on) { refusing_ = on; }
  bool refusing() const { return refusing_; }
  int turned_away() const { return turned_away_; }
  int connections() const { return connections_; }
  int logins() const { return logins_; }
  int refused() const { return refused_; }
  std::vector<std::string> last_lines() const {
    std::lock_guard lock(mu_);
    return last_lines_;
  }
  std::vector<std::string> auth_lines() const {
    std::lock_guard lock(mu_);
    return auth_lines_;
  }

  static std::string expected_response(const std::string& cram, const std::string& key) {
    std::string in = cram + "|" + key;
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
    std::string hex;
    char b[3];
    for (unsigned char c : d) std::snprintf(b, sizeof b, "%02x", c), hex += b;
    return hex + "-" + key.substr(key.size() - 5);
  }

 private:
  bool read_line(int fd, std::string& buf, std::string& line) {
    for (;;) {
      size_t nl = buf.find('\n');
      if (nl != std::string::npos) {
        line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, 20);
      if (stopping_) return false;
      if (r <= 0) continue;
      char b[4096];
      ssize_t n = recv(fd, b, sizeof b, 0);
      if (n <= 0) return false;
      buf.append(b, static_cast<size_t>(n));
    }
  }

  void handle(int fd) {
    ++connections_;
    std::string cram = "cram" + std::to_string(connections_) + "Xyz";
    std::string greet = "lsg_version=0.2.0\ncram=" + cram + "\n";
    ::send(fd, greet.data(), greet.size(), MSG_NOSIGNAL);
    std::string buf, line;
    if (!read_line(fd, buf, line)) return;
    {
      std::lock_guard lock(mu_);
      auth_lines_.push_back(line);
    }
    if (line.rfind("auth=" + expected_response(cram, key_) + "|", 0) != 0 ||
        line.find("|dataset=GLBX.MDP3|") == std::string::npos) {
      ++refused_;
      std::string no = "success=0|error=Authentication failed.\n";
      ::send(fd, no.data(), no.size(), MSG_NOSIGNAL);
      return;
    }
    ++logins_;
    std::string ok = "success=1|session_id=" + std::to_string(connections_) + "\n";
    ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
    Session s;
    s.fd = fd;
    s.stopping = &stopping_;
    while (read_line(fd, buf, line)) {
      s.lines.push_back(line);
      if (line.rfind("start_session", 0) == 0) break;
    }
    Script script;
    {
      std::lock_guard lock(mu_);
      last_lines_ = s.lines;
      script = script_;
    }
    if (!s.lines.empty() && s.lines.back().rfind("start_session", 0) == 0 && script) script(s);
  }

  void serve() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      if (refusing_) {
        ++turned_away_;
        ::close(fd);
        continue;
      }
      handle(fd);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  std::string key_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<int> connections_{0}, logins_{0}, refused_{0}, turned_away_{0};
  mutable std::mutex mu_;
  Script script_;
  std::vector<std::string> last_lines_, auth_lines_;
};

}  // namespace fakes
