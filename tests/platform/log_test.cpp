#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "tests/fakes/temp_dir.hpp"

namespace {

class Log : public ::testing::Test {
 protected:
  void TearDown() override { logging::stop(); }
  std::filesystem::path file() const { return dir_ / "logs/tickvane.log"; }
  void start() {
    auto r = logging::start({.dir = dir_ / "logs", .to_stdout = false});
    ASSERT_TRUE(r) << r.error().message;
  }
  fakes::TempDir dir_;
};

TEST(LogFormat, LineLayout) {
  EXPECT_EQ(logging::format_line(1740789005, logging::Level::info, "app_lib", "tickvane 0.1.20 started"),
            "[2025-03-01][00:30:05][app_lib][INFO] tickvane 0.1.20 started");
  EXPECT_EQ(logging::format_line(0, logging::Level::warn, "app_lib::events", "x"),
            "[1970-01-01][00:00:00][app_lib::events][WARN] x");
  EXPECT_EQ(logging::format_line(4102444799, logging::Level::error, "databento", ""),
            "[2099-12-31][23:59:59][databento][ERROR] ");
}

TEST_F(Log, WritesUtcLinesToTheFileAndTheSinkDropsDebug) {
  start();
  std::vector<std::pair<std::string, logging::Level>> seen;
  logging::set_webview_sink([&](std::string_view line, logging::Level l) { seen.emplace_back(line, l); });
  std::time_t before = std::time(nullptr);
  logging::info("app_lib", "tickvane {} started", "0.1.20");
  logging::debug("app_lib", "hidden {}", 1);
  logging::write(logging::Level::trace, "app_lib", "hidden");
  logging::warn("alpaca", "w");
  logging::error("databento", "e");
  std::string text = fakes::read_file(file());
  std::regex line(
      R"(\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[app_lib\]\[INFO\] tickvane 0.1.20 started\n)"
      R"(\[[-\d]+\]\[[:\d]+\]\[alpaca\]\[WARN\] w\n\[[-\d]+\]\[[:\d]+\]\[databento\]\[ERROR\] e\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, line)) << text;
  std::tm tm{};
  gmtime_r(&before, &tm);
  EXPECT_EQ(std::stoi(m[1]), tm.tm_year + 1900);  // UTC date of the run (a midnight crossing is out of reach)
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first + "\n", text.substr(0, text.find('\n') + 1));
  EXPECT_EQ(seen[1].second, logging::Level::warn);
}

TEST_F(Log, UrlsAreLoggedWithoutTheirUserInfo) {
  start();
  std::vector<std::string> seen;
  logging::set_webview_sink([&](std::string_view line, logging::Level) { seen.emplace_back(line); });
  logging::warn("relevance",
                "judge failed: error sending request for url (http://me:hunter2@127.0.0.1:9/v1/x)");
  logging::info("app_lib", "{} and {}", "https://token@host.example/a?b=http://u:p@z/",
                "plain http://h/p@th");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].ends_with("judge failed: error sending request for url (http://127.0.0.1:9/v1/x)"))
      << seen[0];
  EXPECT_TRUE(seen[1].ends_with("https://host.example/a?b=http://z/ and plain http://h/p@th")) << seen[1];
  const std::string text = fakes::read_file(file());
  for (const char* secret : {"hunter2", "token", "u:p"})
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(Log, NothingIsWrittenBeforeStart) {
  logging::info("app_lib", "too early");
  start();
  logging::info("app_lib", "in time");
  std::string text = fakes::read_file(file());
  EXPECT_EQ(text.find("too early"), std::string::npos);
  EXPECT_NE(text.find("in time"), std::string::npos);
}

TEST_F(Log, AFileAtTheMaximumIsStartedAnewAtStart) {
  dir_.write("logs/tickvane.log", std::string(5'000'000, 'x'));
  start();
  logging::info("app_lib", "tickvane 0.1.20 started");
  std::string text = fakes::read_file(file());
  EXPECT_TRUE(text.starts_with("[")) << text.substr(0, 20);
  EXPECT_TRUE(text.ends_with("[app_lib][INFO] tickvane 0.1.20 started\n"));
  EXPECT_LT(text.size(), 100u);
}

TEST_F(Log, AFileJustUnderTheMaximumIsKeptAtStart) {
  dir_.write("logs/tickvane.log", std::string(4'999'999, 'x'));
  start();
  EXPECT_EQ(std::filesystem::file_size(file()), 4'999'999u);
}

// 4,999,990 bytes plus a 40-byte line would pass 5,000,000: the file is deleted and holds only that line.
TEST_F(Log, ALineThatWouldPassTheMaximumStartsANewFile) {
  dir_.write("logs/tickvane.log", std::string(4'999'990, 'x'));
  start();
  std::string prefix = logging::format_line(0, logging::Level::info, "t", "");
  std::string message(40 - prefix.size() - 1, 'm');  // line + line feed = 40 bytes
  logging::write(logging::Level::info, "t", message);
  std::string text = fakes::read_file(file());
  EXPECT_EQ(text.size(), 40u);
  EXPECT_TRUE(text.ends_with(message + "\n"));
}

TEST_F(Log, ALineThatExactlyReachesTheMaximumIsAppended) {
  dir_.write("logs/tickvane.log", std::string(4'999'960, 'x'));
  start();
  std::string prefix = logging::format_line(0, logging::Level::info, "t", "");
  logging::write(logging::Level::info, "t", std::string(40 - prefix.size() - 1, 'm'));
  EXPECT_EQ(std::filesystem::file_size(file()), 5'000'000u);
}

TEST_F(Log, AnOversizedRecordIsWrittenWhole) {
  start();
  logging::info("t", "small");
  logging::write(logging::Level::info, "t", std::string(6'000'000, 'b'));
  auto size = std::filesystem::file_size(file());
  EXPECT_GT(size, 6'000'000u);
  EXPECT_LT(size, 6'000'100u);
  logging::info("t", "after");  // the next record starts yet another file
  EXPECT_LT(std::filesystem::file_size(file()), 100u);
}

TEST_F(Log, LinesFromManyThreadsStayWhole) {
  start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        logging::info("t", "thread {} line {} {}", t, i, std::string(50, 'a' + t));
    });
  for (auto& th : threads) th.join();
  std::ifstream in(file());
  std::string l;
  int n = 0;
  std::regex whole(R"(\[[-\d]+\]\[[:\d]+\]\[t\]\[INFO\] thread (\d) line \d+ ([a-h])\2{49})");
  while (std::getline(in, l)) {
    ++n;
    ASSERT_TRUE(std::regex_match(l, whole)) << l;
  }
  EXPECT_EQ(n, 1600);
}

TEST_F(Log, StartFailsWhenTheDirectoryCannotBeMade) {
  dir_.write("blocker", "file");
  auto r = logging::start({.dir = dir_ / "blocker/logs", .to_stdout = false});
  EXPECT_FALSE(r);
}

TEST(LogEscape, ControlCharactersBecomeVisible) {
  EXPECT_EQ(logging::escape_controls("a\nb"), "a\\nb");
  EXPECT_EQ(logging::escape_controls(std::string("\0\x1f\x7f", 3)), "\\u0000\\u001f\\u007f");
  EXPECT_EQ(logging::escape_controls("caf\xc3\xa9 \xe2\x82\xac"), "caf\xc3\xa9 \xe2\x82\xac");
}

}  // namespace
