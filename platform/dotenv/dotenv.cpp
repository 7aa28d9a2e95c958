/*
 * Finds the nearest .env file by walking from a directory up to the root and copies its
 * assignments into the process environment. The first regular file found ends the search, even
 * when its owner or mode rules it out. Since setenv changes state shared by the whole process,
 * load() belongs before other threads start and before the variables are read.
 */
#include "platform/dotenv/dotenv.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace dotenv {
namespace {

// Stripping '\r' lets files with CRLF line ends work.
std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool trusted(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// setenv is told not to overwrite, so a key given twice in the file keeps its first value.
void apply(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    bool ok_key = !key.empty();
    for (char c : key)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) ok_key = false;
    if (!ok_key) continue;
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      char q = value[0];
      value = value.substr(1, value.size() - 2);
      if (q == '"') {
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
          // Double quotes turn \n into a line break and drop the backslash before another
          // character; single-quoted text stays literal.
          if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            out.push_back(n == 'n' ? '\n' : n);
          } else {
            out.push_back(value[i]);
          }
        }
        value = out;
      }
    } else {
      // The space is required, so a#b keeps its '#'.
      auto hash = value.find(" #");
      if (hash != std::string::npos) value = trim(value.substr(0, hash));
    }
    ::setenv(key.c_str(), value.c_str(), 0);
  }
}

}  // namespace

std::filesystem::path load_from(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path d = std::filesystem::absolute(dir, ec);
  if (ec) return {};
  for (;;) {
    std::filesystem::path f = d / ".env";
    if (std::filesystem::is_regular_file(f, ec)) {
      if (!trusted(f)) return {};
      apply(f);
      return f;
    }
    // The root is its own parent, which ends the climb.
    if (!d.has_parent_path() || d.parent_path() == d) return {};
    d = d.parent_path();
  }
}

void load() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) load_from(cwd);
}

}  // namespace dotenv
