/*
 * Checks which .env file the loader picks, how it parses the lines and when it refuses a file.
 * Each test builds its own temporary tree, calls load_from() and looks at the returned path, and
 * two of them also read the process environment.
 */
#include "platform/dotenv/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/fakes/temp_dir.hpp"

namespace {

std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "<unset>";
}

TEST(Dotenv, LoadsFromTheNearestParentWithoutOverriding) {
  fakes::TempDir d;
  auto file = d.write("proj/.env",
                      "# comment\n"
                      "TV_DOTENV_A=alpha\n"
                      "export TV_DOTENV_B = \"two words\"\n"
                      "TV_DOTENV_C='single $x'\n"
                      "TV_DOTENV_D=value # trailing comment\n"
                      "not a line\n"
                      "=novalue\n"
                      "TV_DOTENV_SET=from-file\n"
                      "TV_DOTENV_E=\"line\\nbreak\"\n");
  // Write access is limited to the owner explicitly, because the loader skips a file that others
  // may write.
  std::filesystem::permissions(file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directories(d / "proj/sub/deeper");
  d.write("proj/sub/deeper/.envrc", "ignored");
  ::setenv("TV_DOTENV_SET", "from-env", 1);
  // The start directory holds just an .envrc, which does not count, so the search climbs two
  // levels to proj/.env.
  EXPECT_EQ(dotenv::load_from(d / "proj/sub/deeper"), file);
  EXPECT_EQ(env("TV_DOTENV_A"), "alpha");
  EXPECT_EQ(env("TV_DOTENV_B"), "two words");
  EXPECT_EQ(env("TV_DOTENV_C"), "single $x");
  EXPECT_EQ(env("TV_DOTENV_D"), "value");
  // The file holds a backslash and an n; inside double quotes they become a newline.
  EXPECT_EQ(env("TV_DOTENV_E"), "line\nbreak");
  // A variable already set in the environment wins over the file.
  EXPECT_EQ(env("TV_DOTENV_SET"), "from-env");
}

TEST(Dotenv, AFileOthersCanWriteIsSkipped) {
  fakes::TempDir d;
  auto file = d.write(".env", "TV_DOTENV_PLANTED=1\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::others_write);
  // An empty path means that nothing was loaded.
  EXPECT_EQ(dotenv::load_from(d.path()), std::filesystem::path());
  EXPECT_EQ(env("TV_DOTENV_PLANTED"), "<unset>");
}

TEST(Dotenv, NoFileIsFine) {
  fakes::TempDir d;
  std::filesystem::create_directories(d / "empty");
  // The search may reach a real parent .env above the temp dir; only the result for a missing file matters
  // here.
  auto found = dotenv::load_from(d / "empty");
  EXPECT_TRUE(found.empty() || !found.string().starts_with(d.path().string()));
}

}  // namespace
