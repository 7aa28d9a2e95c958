/*
 * Checks how the application's data, log, cache and picture directories follow from the
 * environment. The fixture clears HOME and the XDG variables, points HOME at a temporary
 * directory, and puts the old values back afterwards, so tests can set variables freely.
 */
#include "platform/dirs/dirs.hpp"

#include <gtest/gtest.h>

#include "tests/fakes/temp_dir.hpp"

namespace {

class Dirs : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      const char* x = std::getenv(v);
      // nullopt records that a variable was unset, as opposed to set but empty, so TearDown can
      // remove it again.
      saved_.emplace_back(v, x ? std::optional<std::string>(x) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) v ? (void)::setenv(k.c_str(), v->c_str(), 1) : (void)::unsetenv(k.c_str());
  }
  fakes::TempDir home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Dirs, DefaultsUnderHome) {
  EXPECT_EQ(dirs::app_data().value(), home_ / ".local/share/com.tickvane.desktop");
  EXPECT_EQ(dirs::app_log().value(), home_ / ".local/share/com.tickvane.desktop/logs");
  EXPECT_EQ(dirs::app_cache().value(), home_ / ".cache/com.tickvane.desktop");
  EXPECT_EQ(dirs::pictures().value(), home_ / "Pictures");
}

TEST_F(Dirs, XdgVariablesWinWhenAbsolute) {
  ::setenv("XDG_DATA_HOME", "/data/x", 1);
  ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  EXPECT_EQ(dirs::app_data().value(), "/data/x/com.tickvane.desktop");
  EXPECT_EQ(dirs::data_home().value(), "/data/x");
  // A relative XDG path is ignored and the default under HOME applies.
  EXPECT_EQ(dirs::app_cache().value(), home_ / ".cache/com.tickvane.desktop");
}

TEST_F(Dirs, PicturesFromUserDirs) {
  home_.write(".config/user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  // $HOME inside the file is expanded.
  EXPECT_EQ(dirs::pictures().value(), home_ / "Bilder");
  ::setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  // With XDG_CONFIG_HOME set, this file is read instead of the one under .config.
  home_.write("cfg/user-dirs.dirs", "XDG_PICTURES_DIR=\"/srv/pics\"\n");
  EXPECT_EQ(dirs::pictures().value(), "/srv/pics");
}

}  // namespace
