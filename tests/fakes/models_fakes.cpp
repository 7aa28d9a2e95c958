/*
 * Serves model lists, pull requests and file downloads from data that the test sets, and builds
 * tar.gz and zip archives in memory. Each fake registers its routes and then starts its server in
 * the constructor. From then on handlers and setters meet under the fake's mu_, so a change takes
 * effect from the next request handled, and the getters here return copies. Both archive formats
 * go through build(), which collects libarchive's output in a string.
 */
#include "tests/fakes/models_fakes.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <stdexcept>

namespace fakes {

HubFake::HubFake() {
  // The capture may contain slashes: /api/models/org/name/tree/main looks up "org/name", which
  // must match the name given to set_tree exactly.
  srv_.server().Get(R"(/api/models/(.+)/tree/main)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                      std::lock_guard lk(mu_);
                      ++requests_;
                      targets_.push_back(req.target);
                      // Zero means normal answers; another value overrides both routes. The
                      // request has already been counted and recorded by then, so failed calls
                      // show up in targets() as well.
                      if (status_) {
                        res.status = status_;
                        return;
                      }
                      auto it = trees_.find(req.matches[1]);
                      if (it == trees_.end()) {
                        res.status = 404;
                        res.set_content("{\"error\":\"Repository not found\"}", "application/json");
                        return;
                      }
                      res.set_content(it->second, "application/json");
                    });
  srv_.server().Get("/api/models", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu_);
    ++requests_;
    targets_.push_back(req.target);
    if (status_) {
      res.status = status_;
      res.set_content("{\"error\":\"down\"}", "application/json");
      return;
    }
    // The mere presence of the parameter selects the search result, even when its value is empty.
    res.set_content(req.has_param("search") ? search_ : listing_, "application/json");
  });
  srv_.start();
}

void HubFake::set_listing(std::string json) {
  std::lock_guard lk(mu_);
  listing_ = std::move(json);
}
void HubFake::set_search(std::string json) {
  std::lock_guard lk(mu_);
  search_ = std::move(json);
}
// The JSON is served as given. A repository without a tree answers 404, and a second call for the
// same one replaces the first.
void HubFake::set_tree(const std::string& repo, std::string json) {
  std::lock_guard lk(mu_);
  trees_[repo] = std::move(json);
}
// Stays in force for later requests until set_status(0) restores the normal answers.
void HubFake::set_status(int status) {
  std::lock_guard lk(mu_);
  status_ = status;
}
std::vector<std::string> HubFake::targets() const {
  std::lock_guard lk(mu_);
  return targets_;
}

OllamaFake::OllamaFake() {
  srv_.server().Get("/api/tags", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu_);
    // Both routes append to paths_, so it shows the order of calls across them, while bodies_
    // holds pull requests only.
    paths_.push_back(req.path);
    res.status = tags_status_;
    res.set_content("{\"models\":[]}", "application/json");
  });
  srv_.server().Post("/api/pull", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu_);
    paths_.push_back(req.path);
    bodies_.push_back(req.body);
    res.status = pull_status_;
    res.set_content(pull_body_, "application/json");
  });
  srv_.start();
}
void OllamaFake::set_tags_status(int s) {
  std::lock_guard lk(mu_);
  tags_status_ = s;
}
// Status and body change under one lock, so a pull cannot see the new status with the old body.
void OllamaFake::set_pull(int status, std::string body) {
  std::lock_guard lk(mu_);
  pull_status_ = status;
  pull_body_ = std::move(body);
}
std::vector<std::string> OllamaFake::pull_bodies() const {
  std::lock_guard lk(mu_);
  return bodies_;
}
std::vector<std::string> OllamaFake::paths() const {
  std::lock_guard lk(mu_);
  return paths_;
}

ReleaseFake::ReleaseFake() {
  srv_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu_);
    ++requests_;
    paths_.push_back(req.path);
    // Redirects are looked up first, so a path that is also in files_ still redirects. After
    // redirect("/a", "/b") and serve("/b", ...), a client that follows the redirect leaves "/a"
    // and "/b" in paths() and counts as two requests.
    if (auto r = redirects_.find(req.path); r != redirects_.end()) {
      res.status = 302;
      res.set_header("Location", srv_.url(r->second));
      return;
    }
    if (auto f = files_.find(req.path); f != files_.end()) {
      res.set_content(f->second, "application/octet-stream");
      return;
    }
    res.status = 404;
  });
  srv_.start();
}
void ReleaseFake::serve(const std::string& path, std::string bytes) {
  std::lock_guard lk(mu_);
  files_[path] = std::move(bytes);
}
// The target is a path on this same server, as the handler turns it into a full URL with
// srv_.url().
void ReleaseFake::redirect(const std::string& from, const std::string& to) {
  std::lock_guard lk(mu_);
  redirects_[from] = to;
}
std::vector<std::string> ReleaseFake::paths() const {
  std::lock_guard lk(mu_);
  return paths_;
}

namespace {

// Returning n tells libarchive that the whole block was taken; a smaller count would mean a
// partial write.
la_ssize_t append_cb(struct archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

std::string build(const std::vector<ArchiveEntry>& entries, bool zip, const std::string& passphrase) {
  std::string out;
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
    // An empty passphrase gives a plain zip. With one, a failed option throws, so a test never
    // receives an unencrypted archive in place of the encrypted one it asked for.
    if (!passphrase.empty()) {
      if (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK ||
          archive_write_set_passphrase(a, passphrase.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    }
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // Keeps libarchive from padding the output to a full block, so the string ends where the archive
  // does.
  archive_write_set_bytes_in_last_block(a, 1);
  // The callback appends to out until the archive is closed, so out has to outlive the handle.
  if (archive_write_open2(a, &out, nullptr, append_cb, nullptr, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const ArchiveEntry& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, e.mode);
    archive_entry_set_mtime(en, 1'700'000'000, 0);
    switch (e.type) {
      case ArchiveEntry::Type::file:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Type::dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case ArchiveEntry::Type::symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.link.c_str());
        break;
      // A hard link is a regular entry that carries a link name, with no size or data of its own.
      case ArchiveEntry::Type::hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.link.c_str());
        break;
      case ArchiveEntry::Type::fifo:
        archive_entry_set_filetype(en, AE_IFIFO);
        break;
    }
    // Warnings are accepted and only worse results throw, as libarchive's error codes lie below
    // ARCHIVE_WARN.
    if (archive_write_header(a, en) < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
    // Data is written for regular files only; whatever the other types hold in data is ignored.
    if (e.type == ArchiveEntry::Type::file && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  // Closing writes the remaining output, such as the zip directory or the gzip trailer, so out is
  // complete only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string build_tar_gz(const std::vector<ArchiveEntry>& entries) {
  return build(entries, false, "");
}
std::string build_zip(const std::vector<ArchiveEntry>& entries, const std::string& passphrase) {
  return build(entries, true, passphrase);
}

}  // namespace fakes
