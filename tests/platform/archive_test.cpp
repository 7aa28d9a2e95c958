// Unpacking archives the test builds: what lands on disk, and the attacks that must not.
#include "platform/archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "tests/fakes/models_fakes.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::ArchiveEntry;
using E = ArchiveEntry;

// The temporary stream is destroyed at the end of its statement, so the bytes are flushed and the
// file closed before the path is returned. An existing file of that name is overwritten, which
// lets a loop reuse one name.
fs::path write_archive(const fakes::TempDir& d, const std::string& name, const std::string& bytes) {
  auto p = d.path() / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

TEST(Archive, Sha256) {
  // Digests are 64 lower-case hex digits, and empty input has a digest of its own instead of being
  // an error.
  EXPECT_EQ(archive_io::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(archive_io::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Archive, TarGzWritesFilesAndDirectories) {
  fakes::TempDir d;
  // Only "top" has a directory entry, so the extractor must create top/bin and top/lib itself. The
  // leading "./" is harmless and drops out of the path, and mode 04755 carries a set-user-ID bit
  // to be removed.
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
  // The mask 07000 covers set-user-ID, set-group-ID and sticky; the owner's execute bit, checked
  // next, has to survive.
  EXPECT_EQ(st.st_mode & 07000, 0u) << "set-id bits must never be restored";
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The modification time comes from the archive entry, not from the moment of unpacking.
  EXPECT_EQ(st.st_mtime, 1'700'000'000);
  EXPECT_EQ(fs::file_size(dest / "top/empty"), 0u);
}

TEST(Archive, TarGzAttacks) {
  struct Case {
    std::vector<ArchiveEntry> entries;
    std::string error;
    std::string kept;  // an entry unpacked before the failure
  };
  // Tar names are refused, not repaired: a/../b would stay inside the destination and still fails.
  // Symbolic links, hard links (the entry made with true) and FIFOs are refused too. Entries are
  // written as they are read, so ok.txt remains on disk after a later entry fails.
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
    // A fresh directory for each case keeps leftovers of one from satisfying or spoiling the
    // checks of the next.
    fakes::TempDir d;
    auto file = write_archive(d, "a.tar.gz", fakes::build_tar_gz(c.entries));
    auto dest = d.path() / "out";
    fs::create_directories(dest);
    auto r = archive_io::extract_tar_gz(file, dest);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(fs::exists(file));
    // This is where bin/../../x would land: from out, one step into bin and two back up lead to
    // the parent of out.
    EXPECT_FALSE(fs::exists(d.path() / "x"));
    EXPECT_FALSE(fs::exists(dest / "pipe"));
    // is_symlink looks at the link itself, whereas exists would follow it.
    EXPECT_FALSE(fs::is_symlink(dest / "inside"));
    if (!c.kept.empty()) {
      EXPECT_TRUE(fs::exists(dest / c.kept)) << c.error;
    }
  }
}

// The links are on disk before unpacking starts, so a check of the entry name alone would not
// notice them. One is a directory on the way to the file, the other is the final name itself and
// points to a target that does not exist yet; writing through it would create that target outside.
TEST(Archive, NeverWritesThroughAnExistingLink) {
  fakes::TempDir d, outside;
  auto dest = d.path() / "out";
  fs::create_directories(dest);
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
  // Covers both links and both formats at once: none of the four attempts may leave anything in
  // the other directory.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(Archive, SizeLimits) {
  fakes::TempDir d;
  auto file = write_archive(d, "a.tar.gz", fakes::build_tar_gz({E::file("big", std::string(11, 'x'))}));
  // Eleven bytes against a limit of ten, one over. Naming a single field leaves the other limit at
  // its default.
  auto r = archive_io::extract_tar_gz(file, d.path(), {.max_entry_bytes = 10});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "archive entry too large: big");
  // The total limit counts across entries: each file has 6 bytes and would fit alone, but together
  // they make 12, over the limit of 10.
  auto both =
      write_archive(d, "b.tar.gz", fakes::build_tar_gz({E::file("a", "123456"), E::file("b", "123456")}));
  EXPECT_EQ(archive_io::extract_tar_gz(both, d.path(), {.max_total_bytes = 10}).error().message,
            "archive too large to unpack");
  auto zip = write_archive(d, "a.zip", fakes::build_zip({E::file("big", std::string(11, 'x'))}));
  EXPECT_EQ(archive_io::extract_zip(zip, d.path(), {.max_entry_bytes = 10}).error().message,
            "archive entry too large: big");
}

TEST(Archive, ZipEnclosesNames) {
  fakes::TempDir d;
  // Zip names are repaired where possible, unlike tar names. The entry that climbs out is skipped
  // and the rest still unpack; a/../b.txt becomes b.txt, and a leading slash or drive letter is
  // dropped. A backslash separates like a slash, so "d\" ends in a separator and makes a
  // directory.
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
  EXPECT_FALSE(st.st_mode & S_IXUSR) << "no permission bits are taken from a zip";
}

// kB of a "Vm...:" line of /proc/self/status.
long status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The key includes the colon, and the extra 1 skips the tab after it. For a line such as
  // "VmRSS:", tab, "  5120 kB", stol passes over the blanks and stops at the unit, giving 5120. A
  // key that is not found gives -1.
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size() + 1));
  return -1;
}

TEST(Archive, ZipEntryIsStreamedToDisk) {
  // A large entry that deflates to almost nothing; each MiB has its own byte so order and content show.
  constexpr std::size_t MIB = 1 << 20, ENTRY_MIB = 128;
  fakes::TempDir d;
  auto zip = d.path() / "big.zip";
  {
    ::archive* w = archive_write_new();
    archive_write_set_format_zip(w);
    ASSERT_EQ(archive_write_open_filename(w, zip.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "bin/model.bin");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, ENTRY_MIB * MIB);
    ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK);
    std::vector<char> chunk(MIB);
    for (std::size_t i = 0; i < ENTRY_MIB; ++i) {
      // Values run from 0 to 127, so each MiB has a distinct byte that also fits a signed char.
      std::fill(chunk.begin(), chunk.end(), static_cast<char>(i));
      ASSERT_EQ(archive_write_data(w, chunk.data(), chunk.size()), static_cast<la_ssize_t>(MIB));
    }
    archive_entry_free(e);
    // Closing writes the zip's central directory, so it must come before the file is measured and
    // unpacked.
    archive_write_close(w);
    archive_write_free(w);
  }
  // Proves the entry was really compressed: 128 MiB must take less than 16 on disk.
  ASSERT_LT(fs::file_size(zip), 16 * MIB);

  // Start the peak resident size afresh here, so only the unpacking counts.
  if (!(std::ofstream("/proc/self/clear_refs") << "5"))
    GTEST_SKIP() << "peak resident size cannot be reset here";
  auto dest = d.path() / "out";
  fs::create_directories(dest);
  // The baseline is the current resident size, while the later reading is the peak since the
  // reset, so the difference also catches memory that was freed again before extract_zip returned.
  const long before_kb = status_kb("VmRSS:");
  auto r = archive_io::extract_zip(zip, dest);
  const long peak_kb = status_kb("VmHWM:");
  ASSERT_TRUE(r) << r.error().message;
  // Catches the -1 of a failed lookup, which would otherwise pass as a baseline.
  ASSERT_GT(before_kb, 0);
  // The bound is 128 / 4 * 1024 = 32768 kB, or 32 MiB. Holding the whole entry in memory would add
  // about 128 MiB and fail, while ordinary buffers fit well below.
  EXPECT_LT(peak_kb - before_kb, static_cast<long>(ENTRY_MIB / 4 * 1024))
      << "peak grew by " << (peak_kb - before_kb) / 1024 << " MiB for a " << ENTRY_MIB << " MiB entry";

  auto out = dest / "bin/model.bin";
  ASSERT_EQ(fs::file_size(out), ENTRY_MIB * MIB);
  std::ifstream in(out, std::ios::binary);
  std::vector<char> chunk(MIB);
  for (std::size_t i = 0; i < ENTRY_MIB; ++i) {
    ASSERT_TRUE(in.read(chunk.data(), static_cast<std::streamsize>(MIB)));
    // The count equals a full MiB only if every byte in it is i, so lost, repeated or swapped
    // blocks are noticed.
    ASSERT_EQ(std::count(chunk.begin(), chunk.end(), static_cast<char>(i)), static_cast<long>(MIB))
        << "MiB " << i;
  }
}

TEST(Archive, ZipEnclosureRule) {
  EXPECT_EQ(archive_io::enclosed_zip_path("a/./b\\c"), fs::path("a/b/c"));
  // Depth is followed step by step: a goes to 1, the first .. back to 0, and the second would
  // leave the destination, so there is no path.
  EXPECT_EQ(archive_io::enclosed_zip_path("a/../../b"), std::nullopt);
  // The explicit length 3 keeps the NUL inside the view; built from the bare literal, it would end
  // after "a" and test nothing.
  EXPECT_EQ(archive_io::enclosed_zip_path(std::string_view("a\0b", 3)), std::nullopt);
  EXPECT_EQ(archive_io::enclosed_zip_path("//x"), fs::path("x"));
}

TEST(Archive, EncryptedZipFails) {
  fakes::TempDir d;
  std::string bytes;
  try {
    // Whether encrypted zips can be written depends on how libarchive was built, so a failure here
    // skips the test instead of failing it.
    bytes = fakes::build_zip({E::file("secret.txt", "hidden")}, "pw");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "libarchive here cannot write encrypted zips: " << e.what();
  }
  auto file = write_archive(d, "a.zip", bytes);
  auto r = archive_io::extract_zip(file, d.path() / "out");
  ASSERT_FALSE(r);
  // The extractor is given no password, and the error names the entry that needs one.
  EXPECT_EQ(r.error().message, "password required for encrypted entry secret.txt");
}

TEST(Archive, MissingOrBrokenArchive) {
  fakes::TempDir d;
  // Error 2 is ENOENT: a file that cannot be opened is reported with the system's text, not as a
  // bad archive.
  EXPECT_EQ(archive_io::extract_tar_gz(d.path() / "none.tar.gz", d.path()).error().message,
            "No such file or directory (os error 2)");
  auto junk = write_archive(d, "junk.tar.gz", "not an archive at all");
  EXPECT_FALSE(archive_io::extract_tar_gz(junk, d.path()));
  // The same junk goes to both extractors, and neither may take unrecognised content for an empty
  // archive.
  EXPECT_FALSE(archive_io::extract_zip(junk, d.path()));
}

}  // namespace
