#pragma once
// Loopback fakes for the local-model tests: the model hub (listing, search, repository file tree), an
// Ollama-compatible server, and a release server for llama.cpp archives; plus archive builders (libarchive's
// writer) so tests make their own tar.gz and zip files.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/http_server.hpp"

namespace fakes {

// Model hub: GET /api/models (the listing without "search", search results with it) and
// GET /api/models/{owner}/{name}/tree/main. Records every request target (path and query as sent).
class HubFake {
 public:
  HubFake();
  std::string base() const { return srv_.base(); }
  void set_listing(std::string json);
  void set_search(std::string json);
  void set_tree(const std::string& repo, std::string json);
  void set_status(int status);  // answer every request with this status (0: normal)
  int requests() const { return requests_.load(); }
  std::vector<std::string> targets() const;

 private:
  HttpServer srv_;
  mutable std::mutex mu_;
  std::string listing_ = "[]", search_ = "[]";
  std::map<std::string, std::string> trees_;
  int status_ = 0;
  std::vector<std::string> targets_;
  std::atomic<int> requests_{0};
};

// Ollama-compatible server: GET /api/tags answers `tags_status`; POST /api/pull answers `pull_status` with
// `pull_body` and records the request body.
class OllamaFake {
 public:
  OllamaFake();
  std::string base() const { return srv_.base(); }
  int port() const { return srv_.port(); }
  void set_tags_status(int s);
  void set_pull(int status, std::string body);
  std::vector<std::string> pull_bodies() const;
  std::vector<std::string> paths() const;

 private:
  HttpServer srv_;
  mutable std::mutex mu_;
  int tags_status_ = 200, pull_status_ = 200;
  std::string pull_body_ = "{\"status\":\"success\"}";
  std::vector<std::string> bodies_, paths_;
};

// Release downloads: serves `bytes` at `path`; a `redirect_from` path answers 302 to it.
class ReleaseFake {
 public:
  ReleaseFake();
  std::string base() const { return srv_.base(); }
  void serve(const std::string& path, std::string bytes);
  void redirect(const std::string& from, const std::string& to);
  int requests() const { return requests_.load(); }
  std::vector<std::string> paths() const;

 private:
  HttpServer srv_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_, redirects_;
  std::vector<std::string> paths_;
  std::atomic<int> requests_{0};
};

struct ArchiveEntry {
  enum class Type { file, dir, symlink, hardlink, fifo };
  std::string name;
  Type type = Type::file;
  std::string data;  // file contents
  std::string link;  // link target
  unsigned mode = 0644;

  static ArchiveEntry file(std::string name, std::string data, unsigned mode = 0644) {
    return {std::move(name), Type::file, std::move(data), "", mode};
  }
  static ArchiveEntry directory(std::string name) { return {std::move(name), Type::dir, "", "", 0755}; }
  static ArchiveEntry make_link(std::string name, std::string target, bool hard = false) {
    return {std::move(name), hard ? Type::hardlink : Type::symlink, "", std::move(target), 0777};
  }
  static ArchiveEntry fifo(std::string name) { return {std::move(name), Type::fifo, "", "", 0644}; }
};

// A gzip-compressed tar holding `entries`, in order.
std::string build_tar_gz(const std::vector<ArchiveEntry>& entries);
// A zip holding `entries`, in order; with a passphrase every file entry is encrypted.
std::string build_zip(const std::vector<ArchiveEntry>& entries, const std::string& passphrase = "");

}  // namespace fakes
