/*
 * Runs the application's commands by name through lib::call with JSON arguments, then checks the
 * answer text and the effects outside the call. Registry gives each test an in-memory key store, a
 * reset config and a freshly registered command table. Shell builds on it with a temporary home, a
 * stub xdg-open placed first on PATH and a log sink that collects lines. Results are compared with
 * the stub's record, the files under that home, the captured lines or the config getters. Shell
 * changes environment variables for the whole process, so its tests depend on SetUp and TearDown
 * running around each one.
 */
#include "src/core/lib.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/keychain/keychain.hpp"
#include "platform/log/log.hpp"
#include "platform/task/task.hpp"
#include "src/core/commands.hpp"
#include "src/core/config.hpp"
#include "src/core/shell_commands.hpp"
#include "src/core/startup.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

// Commands whose module has not landed yet. Each module removes its own names when it binds them.
const std::set<std::string> NOT_LANDED = {};

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new store per test keeps keys set by one test out of the next, and keeps the tests away
    // from the user's real keychain.
    keychain::set_store(std::make_shared<keychain::MemoryStore>());
    config::detail::reset();
    commands::register_all();
  }
};

// While NOT_LANDED is empty, the comparison demands that no command is unbound and the loop does
// not run. A name added there must be both unbound and answered with the exact "not available yet"
// error.
TEST_F(Registry, UnboundCommandsAreExactlyThoseNotLanded) {
  auto unbound = lib::unbound_commands();
  EXPECT_EQ(std::set<std::string>(unbound.begin(), unbound.end()), NOT_LANDED);
  for (const std::string& name : NOT_LANDED) {
    auto a = lib::call(name, "{}");
    ASSERT_FALSE(a.has_value()) << name;
    EXPECT_EQ(a.error(), name + " is not available yet");
  }
}

// --- shell commands
// ------------------------------------------------------------------------------------------

// A private home with a pictures folder named in user-dirs.dirs, and an xdg-open first on PATH that records
// its arguments.
class Shell : public Registry {
 protected:
  void SetUp() override {
    Registry::SetUp();
    saved_path_ = std::getenv("PATH");
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    saved_data_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    // The folder is called Bilder so that it differs from the fallback name Pictures: the saved
    // path then shows whether this file was read.
    home_.write("config/user-dirs.dirs", "# written by the test\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    // The stub appends the argument count and then one argument per line, so a URL split in two
    // would show up as a count of 2. It exits with XDG_STUB_EXIT, or 0 when that is unset.
    auto stub = home_.write(
        "bin/xdg-open",
        "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"$XDG_STUB_LOG\"\nexit ${XDG_STUB_EXIT:-0}\n");
    // Without the execute permission the stub could not be launched from PATH.
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    ::setenv("PATH", ((home_ / "bin").string() + ":" + saved_path_).c_str(), 1);
    ::setenv("XDG_STUB_LOG", stub_log().c_str(), 1);
    ::unsetenv("XDG_STUB_EXIT");
    logging::stop();
    logging::start({.dir = {}, .to_stdout = false}).value();
    // The sink may be called from the logging thread, so lines_ is touched only under mu_.
    logging::set_webview_sink([this](std::string_view line, logging::Level) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    // Logging stops first because the sink holds a pointer to this fixture and writes into its
    // members.
    logging::stop();
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", saved_data_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STUB_LOG");
  }
  std::filesystem::path stub_log() const { return home_ / "xdg-open.log"; }
  // The recorded calls, each "<argc>\n<arg>\n...", waiting briefly for launches that are not waited for.
  std::string launches(std::size_t at_least_lines = 0) const {
    // Polls up to 500 times with 10 ms pauses, about five seconds. One launch with one argument is
    // two lines, hence launches(2) in the tests; with 0 the first read is returned at once. After
    // a timeout the caller still gets whatever was recorded, so the failed comparison shows it.
    for (int i = 0; i < 500; ++i) {
      std::string s = fakes::read_file(stub_log());
      if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= at_least_lines) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fakes::read_file(stub_log());
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Builds save_snapshot arguments with n image bytes: the four signature bytes first, then fill.
  // For example, png_args(6, "same", 2) gives 137,80,78,71,2,2.
  static std::string png_args(std::size_t n, const std::string& name, std::uint8_t fill = 0) {
    std::string s = "{\"bytes\":[";
    const std::uint8_t magic[4] = {0x89, 0x50, 0x4E, 0x47};
    std::string f = std::to_string(fill);
    // Each fill byte costs its digits plus a comma, so the 33,554,432-byte case with fill 7 needs
    // about 67 million characters; reserving avoids repeated regrowth.
    s.reserve(n * (f.size() + 1) + 64);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      s += i < 4 ? std::to_string(magic[i]) : f;
    }
    return s + "],\"name\":" + json::quote(name) + "}";
  }

  fakes::TempDir home_;
  std::string saved_path_, saved_home_, saved_data_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Levels match only in exact lower case, and whatever else is sent, "debug" and "WARN" included,
// is logged as INFO. Line breaks, escape codes and the Unicode separators must come out as visible
// escapes, so a message cannot start a line that looks like a separate log entry.
TEST_F(Shell, LogEventLevelsTargetAndEscapedControlCharacters) {
  struct Case {
    const char* level;
    std::string message;
    std::string tail;  // expected end of the line
  };
  const Case cases[] = {
      {"warn", "w", "[webview][WARN] w"},
      {"error", "e", "[webview][ERROR] e"},
      {"info", "i", "[webview][INFO] i"},
      {"WARN", "upper", "[webview][INFO] upper"},
      {"Error", "mixed", "[webview][INFO] mixed"},
      {"", "  kept as sent  ", "[webview][INFO]   kept as sent  "},
      {"debug", "d", "[webview][INFO] d"},
      {"error", "boom\n[2025-01-01][00:00:00][app_lib][INFO] forged\r\x1b[2J\t\x7f",
       "[webview][ERROR] boom\\n[2025-01-01][00:00:00][app_lib][INFO] forged\\r\\u001b[2J\\t\\u007f"},
      {"info", "sep\xe2\x80\xa8nel\xc2\x85", "[webview][INFO] sep\\u2028nel\\u0085"},
  };
  for (const Case& c : cases) {
    auto a =
        lib::call("log_event", json::write(json::Value(json::Value::Object{
                                   {"level", json::Value(c.level)}, {"message", json::Value(c.message)}})));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, "null");
    auto l = lines();
    ASSERT_FALSE(l.empty());
    // Only the end is compared, because the front of the line varies with the time of the run.
    EXPECT_TRUE(l.back().ends_with(c.tail)) << l.back();
    EXPECT_EQ(l.back().find('\n'), std::string::npos);
  }
  // Equal counts prove that each call produced one line, even the message with embedded breaks.
  EXPECT_EQ(lines().size(), std::size(cases));
}

TEST_F(Shell, OpenExternalAcceptsOnlyTheTwoWebPrefixes) {
  const char* refused[] = {"https:/example.com",
                           "HTTPS://example.com",
                           "Http://example.com",
                           " https://example.com",
                           "mailto:a@b.c",
                           "file:///etc/passwd",
                           "example.com",
                           "javascript:alert(1)",
                           "",
                           "ftp://x"};
  for (const char* u : refused) {
    auto a = lib::call("open_external", "{\"url\":" + json::quote(u) + "}");
    ASSERT_FALSE(a) << u;
    EXPECT_EQ(a.error(), "refusing to open a non-web URL");
  }
  EXPECT_EQ(fakes::read_file(stub_log()), "");  // nothing was started

  // Full of shell syntax on purpose: it must reach xdg-open as one unchanged argument, and no file
  // named pwned may appear, which would mean a shell had interpreted it.
  const std::string tricky = "https://x.test/a?q=$(touch pwned);`id`&b=' \"";
  for (const std::string& u : {std::string("http://example.com"), tricky}) {
    auto a = lib::call("open_external", "{\"url\":" + json::quote(u) + "}");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, "null");
  }
  // Read without polling, since open_external answers only after xdg-open has ended; the exit
  // status reported below depends on that too.
  EXPECT_EQ(fakes::read_file(stub_log()), "1\nhttp://example.com\n1\n" + tricky + "\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  ::setenv("XDG_STUB_EXIT", "4", 1);
  auto failed = lib::call("open_external", R"({"url":"https://example.com"})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "xdg-open failed with exit status: 4");
}

// PATH names a folder that does not exist, so the launch itself fails with ENOENT, which is error
// 2.
TEST_F(Shell, OpenExternalWithoutALauncherRejectsWithTheOsError) {
  ::setenv("PATH", (home_ / "nowhere").c_str(), 1);
  auto a = lib::call("open_external", R"({"url":"https://example.com"})");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "No such file or directory (os error 2)");
}

TEST_F(Shell, OpenLogsRecreatesTheFolderAndOpensIt) {
  auto dir = home_ / "data/com.tickvane.desktop/logs";
  std::filesystem::remove_all(dir);
  auto a = lib::call("open_logs");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, "null");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(launches(2), "1\n" + dir.string() + "\n");
}

// The size limit is inclusive: 33,554,432 bytes (32 * 1024 * 1024) are accepted and one more is
// refused. Refusal has to come before any folder is created.
TEST_F(Shell, SaveSnapshotSizeAndSignatureBounds) {
  auto folder = home_ / "Bilder/tickvane";
  struct Refused {
    std::string args;
  };
  const std::string refused[] = {
      R"({"bytes":[137,80,78],"name":"a"})",  // three bytes of the signature
      R"({"bytes":[],"name":"a"})",
      R"({"bytes":[137,80,78,72],"name":"a"})",  // not PNG
      R"({"bytes":[71,78,80,137,0],"name":"a"})",
      png_args(33'554'433, "big"),
  };
  for (const std::string& args : refused) {
    auto a = lib::call("save_snapshot", args);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "snapshot must be a PNG under 32 MB");
    EXPECT_FALSE(std::filesystem::exists(folder)) << "a bad image must not create the folder";
  }
  // The signature alone is enough; the rest of the image is not decoded.
  auto four = lib::call("save_snapshot", R"({"bytes":[137,80,78,71],"name":"four"})");
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(*four, json::quote((folder / "four.png").string()));
  EXPECT_EQ(fakes::read_file(folder / "four.png"), "\x89PNG");

  auto max = lib::call("save_snapshot", png_args(33'554'432, "max", 7));
  ASSERT_TRUE(max) << max.error();
  EXPECT_EQ(std::filesystem::file_size(folder / "max.png"), 33'554'432u);
  EXPECT_NE(launches(2).find(folder.string()), std::string::npos);  // the folder is shown
}

// The name is cut to its last path component, then its extension is replaced by .png. So
// "a.tar.gz" becomes "a.tar.png", and the ".30" of a time counts as an extension and is lost. A
// leading dot does not start an extension, and names with nothing usable left become "snapshot".
TEST_F(Shell, SaveSnapshotNamesStayInTheFolder) {
  auto folder = home_ / "Bilder/tickvane";
  struct Case {
    std::string name, file;
  };
  const Case cases[] = {
      {"../../../etc/evil.png", "evil.png"},
      {"/abs/path/chart.png", "chart.png"},
      {"", "snapshot.png"},
      {".", "snapshot.png"},
      {"..", "snapshot.png"},
      {"a/..", "snapshot.png"},
      {"a.tar.gz", "a.tar.png"},
      {".hidden", ".hidden.png"},
      {"ES 1m 2025-03-01 12.30", "ES 1m 2025-03-01 12.png"},
      {"dir/name./", "name.png"},
  };
  for (const Case& c : cases) {
    auto a = lib::call("save_snapshot", png_args(8, c.name));
    ASSERT_TRUE(a) << c.name << ": " << a.error();
    EXPECT_EQ(*a, json::quote((folder / c.file).string())) << c.name;
    EXPECT_TRUE(std::filesystem::exists(folder / c.file)) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(home_ / "etc"));
  EXPECT_EQ(lib::snapshot_stem("x/y.z"), "y");
}

// The second image is shorter, 6 bytes against 10, so a write that did not truncate would leave
// four old bytes at the end.
TEST_F(Shell, SaveSnapshotTwiceKeepsTheSecondImage) {
  auto first = lib::call("save_snapshot", png_args(10, "same", 1));
  auto second = lib::call("save_snapshot", png_args(6, "same", 2));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(fakes::read_file(home_ / "Bilder/tickvane/same.png"), std::string("\x89PNG\x02\x02", 6));
}

TEST_F(Shell, SaveSnapshotWithoutAPicturesFolderFallsBackToHome) {
  std::filesystem::remove(home_ / "config/user-dirs.dirs");
  auto a = lib::call("save_snapshot", png_args(5, "p"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, json::quote((home_ / "Pictures/tickvane/p.png").string()));
}

// A plain file occupies the folder's path, so saving must report ENOTDIR, error 20, instead of
// replacing the file.
TEST_F(Shell, SaveSnapshotReportsFileSystemErrors) {
  home_.write("Bilder/tickvane", "a file where the folder should be");
  auto a = lib::call("save_snapshot", png_args(5, "p"));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Not a directory (os error 20)");
}

TEST_F(Shell, SetupStartsTheLogWithTheStartLineAndLoadsTheKeys) {
  auto mem = std::make_shared<keychain::MemoryStore>();
  ASSERT_TRUE(
      mem->set("com.tickvane.desktop", "datakeys", R"({"polygon":"kc-poly","databento":null,"llm":null})"));
  // Replaces the store from SetUp before setup() runs, and the environment variable is cleared
  // below, so the key can only come from this entry.
  keychain::set_store(mem);
  ::unsetenv("POLYGON_API_KEY");
  auto log = home_ / "data/com.tickvane.desktop/logs/tickvane.log";
  // Five million bytes of old log: the new file must begin with "[" rather than "x", which shows
  // that setup does not simply append to a log this large.
  home_.write("data/com.tickvane.desktop/logs/tickvane.log", std::string(5'000'000, 'x'));
  ASSERT_TRUE(lib::setup());
  std::string text = fakes::read_file(log);
  EXPECT_TRUE(text.starts_with("[")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("[app_lib][INFO] tickvane 0.1.20 started\n")) << text.substr(0, 80);
  EXPECT_EQ(config::polygon_key(), "kc-poly");
}

TEST_F(Registry, SettingsCommandsAnswerNullAndReachConfig) {
  ::unsetenv("POLYGON_API_KEY");
  ::unsetenv("DATABENTO_API_KEY");
  ::unsetenv("TICKVANE_LLM_KEY");
  EXPECT_EQ(lib::call("data_keys_present").value(), "[false,false,false]");
  EXPECT_EQ(lib::call("set_databento_key", R"({"key":"  db-123  "})").value(), "null");
  EXPECT_EQ(lib::call("set_polygon_key", R"({"key":"   "})").value(), "null");
  EXPECT_EQ(lib::call("data_keys_present").value(), "[false,true,false]");
  EXPECT_EQ(config::databento_key(), "db-123");
  EXPECT_EQ(lib::call("set_llm_config", R"({"url":"ftp://x","model":"m1"})").value(), "null");
  EXPECT_EQ(config::llm_model(), "m1");
  EXPECT_EQ(lib::call("set_kronos_url", R"({"url":"HTTP://k:1"})").value(), "null");
  EXPECT_EQ(config::kronos_url(), "HTTP://k:1");
  EXPECT_EQ(lib::call("set_ai_enabled", R"({"enabled":false})").value(), "null");
  EXPECT_FALSE(config::ai_enabled());
  EXPECT_EQ(lib::call("set_llm_key", R"({"key":"sk"})").value(), "null");
  EXPECT_EQ(lib::call("data_keys_present").value(), "[false,true,true]");
}

}  // namespace
