// Unpacking archives the test builds: what lands on disk, and the attacks that must not.
#include "platform/archive/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/fakes/models_fakes.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::ArchiveEntry;
using E = ArchiveEntry;

// The temporary stream is closed at the end of its statement, so all bytes are in the file before
// the path is handed to an extractor.
fs::path write_archive(const fakes::TempDir& d, const std::string& name, const std::string& bytes) {
  auto p = d.path() / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

TEST(Archive, Sha256) {
  // Published test values for SHA-256. They also fix the output format: 64 lowercase hexadecimal
  // digits.
  EXPECT_EQ(archive_io::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(archive_io::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Unpacks normal entries, including a file whose parent folder has no entry of its own, a name
// starting with "./" and an empty file.
TEST(Archive, TarGzWritesFilesAndDirectories) {
  fakes::TempDir d;
  auto file = write_archive(
      d, "a.tar.gz",
      fakes::build_tar_gz({E::directory("top"), E::file("top/bin/tool", "#!/bin/sh\n", 04755),
                           E::file("./top/lib/x.so", "elf", 0644), E::file("top/empty", "", 0600)}));
  auto dest = d.path() / "out";
  fs::create_directories(dest);
  auto r = archive_io::extract_tar_gz(file, dest);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(fakes::read_file(dest / "top/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(fakes::read_file(dest / "top/lib/x.so"), "elf");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "top/bin/tool").c_str(), &st), 0);
  // The tool is packed as 04755. The mask 07000 covers the set-user, set-group and sticky bits,
  // which must be dropped while the owner's execute bit is kept.
  EXPECT_EQ(st.st_mode & 07000, 0u) << "set-id bits must never be restored";
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // A time this far back can only come from the archive entry and not from the moment of
  // unpacking.
  EXPECT_EQ(st.st_mtime, 1'700'000'000);
  EXPECT_EQ(fs::file_size(dest / "top/empty"), 0u);
}

TEST(Archive, TarGzAttacks) {
  struct Case {
    std::vector<ArchiveEntry> entries;
    std::string error;
    std::string kept;  // an entry unpacked before the failure
  };
  // A tar with any ".." in a name is refused, even "a/../b", which would end up inside the
  // destination. The zip extractor is more lenient and resolves such a name. Links are refused
  // whether symbolic or hard, even when their target is inside.
  const std::vector<Case> cases = {
      {{E::file("ok.txt", "1"), E::file("bin/../../x", "evil")},
       "unsafe path in archive: bin/../../x",
       "ok.txt"},
      {{E::file("a/../b", "x")}, "unsafe path in archive: a/../b", ""},
      {{E::file("/abs", "x")}, "unsafe path in archive: /abs", ""},
      {{E::file("ok.txt", "1"), E::make_link("inside", "ok.txt")}, "unsafe link entry in archive", "ok.txt"},
      {{E::file("ok.txt", "1"), E::make_link("hard", "ok.txt", true)},
       "unsafe link entry in archive",
       "ok.txt"},
      {{E::fifo("pipe")}, "unsafe entry in archive: pipe", ""},
  };
  for (const Case& c : cases) {
    fakes::TempDir d;
    auto file = write_archive(d, "a.tar.gz", fakes::build_tar_gz(c.entries));
    auto dest = d.path() / "out";
    fs::create_directories(dest);
    auto r = archive_io::extract_tar_gz(file, dest);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(fs::exists(file));
    // This is where "bin/../../x" would land, one level above the destination.
    EXPECT_FALSE(fs::exists(d.path() / "x"));
    EXPECT_FALSE(fs::exists(dest / "pipe"));
    EXPECT_FALSE(fs::is_symlink(dest / "inside"));
    // Extraction stops at the bad entry and does not remove what it wrote before it. A caller must
    // not take the destination's content as complete after an error.
    if (!c.kept.empty()) {
      EXPECT_TRUE(fs::exists(dest / c.kept)) << c.error;
    }
  }
}

TEST(Archive, NeverWritesThroughAnExistingLink) {
  fakes::TempDir d, outside;
  auto dest = d.path() / "out";
  fs::create_directories(dest);
  // One link stands for a folder on the way to the file and the other for the file itself. The
  // second points to a file that does not exist, so writing through it would create that file in
  // the outside folder.
  fs::create_directory_symlink(outside.path(), dest / "link");
  fs::create_symlink(outside.path() / "target", dest / "file");
  for (const char* name : {"link/evil", "file"}) {
    auto tar = write_archive(d, "a.tar.gz", fakes::build_tar_gz({E::file(name, "evil")}));
    auto r = archive_io::extract_tar_gz(tar, dest);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, std::string("unsafe path in archive: ") + name);
    auto zip = write_archive(d, "a.zip", fakes::build_zip({E::file(name, "evil")}));
    EXPECT_FALSE(archive_io::extract_zip(zip, dest)) << name;
  }
  // This is the real proof for both formats: an error alone would not show that nothing was
  // written first.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(Archive, SizeLimits) {
  fakes::TempDir d;
  auto file = write_archive(d, "a.tar.gz", fakes::build_tar_gz({E::file("big", std::string(11, 'x'))}));
  // The entry has 11 bytes against a limit of 10. Only the named limit is set, so the others keep
  // their defaults.
  auto r = archive_io::extract_tar_gz(file, d.path(), {.max_entry_bytes = 10});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "archive entry too large: big");
  // Each entry of 6 bytes would fit alone, but together they make 12, over the total of 10.
  auto both =
      write_archive(d, "b.tar.gz", fakes::build_tar_gz({E::file("a", "123456"), E::file("b", "123456")}));
  EXPECT_EQ(archive_io::extract_tar_gz(both, d.path(), {.max_total_bytes = 10}).error().message,
            "archive too large to unpack");
  auto zip = write_archive(d, "a.zip", fakes::build_zip({E::file("big", std::string(11, 'x'))}));
  EXPECT_EQ(archive_io::extract_zip(zip, d.path(), {.max_entry_bytes = 10}).error().message,
            "archive entry too large: big");
}

// A zip entry whose name leads outside is skipped and the extraction still succeeds, unlike with a
// tar. Other names are made relative: "a/../b.txt" becomes "b.txt", and a leading slash or drive
// letter is dropped. A backslash separates folders, so the name ending in one creates a directory.
TEST(Archive, ZipEnclosesNames) {
  fakes::TempDir d;
  auto file =
      write_archive(d, "a.zip",
                    fakes::build_zip({E::file("../evil.dll", "evil"), E::file("a/../b.txt", "b"),
                                      E::file("/abs/x.txt", "x"), E::file("d\\", ""),
                                      E::file("C:\\win\\y.txt", "y"), E::file("bin/tool", "t", 0755)}));
  auto dest = d.path() / "out";
  fs::create_directories(dest);
  auto r = archive_io::extract_zip(file, dest);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::exists(d.path() / "evil.dll"));
  EXPECT_FALSE(fs::exists(dest / "evil.dll"));
  EXPECT_EQ(fakes::read_file(dest / "b.txt"), "b");
  EXPECT_EQ(fakes::read_file(dest / "abs/x.txt"), "x");
  EXPECT_TRUE(fs::is_directory(dest / "d"));
  EXPECT_EQ(fakes::read_file(dest / "win/y.txt"), "y");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "bin/tool").c_str(), &st), 0);
  // The entry is packed as 0755, so whoever needs to run an unpacked file has to set its mode
  // afterwards, as the runtime installer does.
  EXPECT_FALSE(st.st_mode & S_IXUSR) << "no permission bits are taken from a zip";
}

TEST(Archive, ZipEnclosureRule) {
  EXPECT_EQ(archive_io::enclosed_zip_path("a/./b\\c"), fs::path("a/b/c"));
  // The first ".." cancels "a" and the second would climb above the destination, so there is no
  // path to return.
  EXPECT_EQ(archive_io::enclosed_zip_path("a/../../b"), std::nullopt);
  // The explicit length of 3 keeps the NUL byte in the view; without it the view would end after
  // "a".
  EXPECT_EQ(archive_io::enclosed_zip_path(std::string_view("a\0b", 3)), std::nullopt);
  EXPECT_EQ(archive_io::enclosed_zip_path("//x"), fs::path("x"));
}

TEST(Archive, EncryptedZipFails) {
  fakes::TempDir d;
  std::string bytes;
  // Whether an encrypted zip can be written depends on the local libarchive, so a failure to build
  // one skips the test instead of failing it.
  try {
    bytes = fakes::build_zip({E::file("secret.txt", "hidden")}, "pw");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "libarchive here cannot write encrypted zips: " << e.what();
  }
  auto file = write_archive(d, "a.zip", bytes);
  auto r = archive_io::extract_zip(file, d.path() / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "password required for encrypted entry secret.txt");
}

TEST(Archive, MissingOrBrokenArchive) {
  fakes::TempDir d;
  EXPECT_EQ(archive_io::extract_tar_gz(d.path() / "none.tar.gz", d.path()).error().message,
            "No such file or directory (os error 2)");
  // The name looks right, so the failure has to come from reading the content.
  auto junk = write_archive(d, "junk.tar.gz", "not an archive at all");
  EXPECT_FALSE(archive_io::extract_tar_gz(junk, d.path()));
  EXPECT_FALSE(archive_io::extract_zip(junk, d.path()));
}

}  // namespace
