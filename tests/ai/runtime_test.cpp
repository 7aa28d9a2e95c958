// The bundled server: installation against a loopback release server with archives built here, and the
// process lifecycle with a stand-in "llama-server" script.
#include "src/ai/runtime.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/exit_hook.hpp"
#include "platform/archive/archive.hpp"
#include "src/ai/runtime_hub.hpp"
#include "src/ai/runtime_install.hpp"
#include "src/core/config.hpp"
#include "src/core/lib.hpp"
#include "tests/fakes/models_fakes.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using E = fakes::ArchiveEntry;

const std::string ASSET = "llama-b9487-bin-ubuntu-x64.tar.gz";
// This is the path part of the download URL. The fake server answers on exactly this path, and the
// 404 message is expected to hold the server's base address followed by it.
const std::string DL_PATH = "/ggml-org/llama.cpp/releases/download/b9487/" + ASSET;

// Turns a digest into uppercase so that a test can show the checksum comparison ignores case. The
// cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Alive and not a zombie.
bool alive(int pid) {
  // Signal 0 delivers nothing and only checks that the pid exists. A zombie still passes this
  // check, so the state has to be read from /proc as well.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself contain one, so the last ')' is the one
  // that ends it. The state letter is two characters further on: in "123 (sleep) S 1" the ')' is
  // at index 10 and the state at 12. A line without ')' counts as alive, since the signal check
  // has already succeeded.
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Polls every 20 ms until the limit. The check after the loop catches a process that ended during
// the last sleep.
bool gone_within(int pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !alive(pid);
}

// Every test gets its own release server and its own temporary folder. The runtime folder is only
// named here, not created, so creating it is left to the installer or the test. It is built from
// the temporary folder's path and must therefore be declared after it.
class Install : public ::testing::Test {
 protected:
  // Builds the installer's input from the fixture, so a test states just the pinned name and
  // digest pairs and, if needed, another asset name. The last value, 512 << 20, comes to
  // 536,870,912 bytes.
  runtime::detail::Install install(std::vector<std::pair<std::string, std::string>> pinned,
                                   std::string asset = ASSET) {
    return {releases.base(), std::move(asset), std::move(pinned), dir, 512ULL << 20};
  }
  fakes::ReleaseFake releases;
  fakes::TempDir tmp;
  fs::path dir = tmp.path() / "runtime" / "b9487";
  // The server is packed as 0644, without an execute bit, so finding 0755 after an install proves
  // that the installer set the mode itself.
  std::string good = fakes::build_tar_gz({E::directory("llama-b9487"),
                                          E::file("llama-b9487/build/bin/llama-server", "#!/bin/sh\n", 0644),
                                          E::file("llama-b9487/build/bin/libllama.so", "lib")});
};

// The pinned list is empty, so the install could not succeed by downloading. A file with the right
// name in any subfolder is enough, even one that is not marked executable, and no request is made.
TEST_F(Install, PresentExecutableWinsWithoutNetwork) {
  fs::create_directories(dir / "odd");
  std::ofstream(dir / "odd" / "llama-server") << "x";
  fs::permissions(dir / "odd" / "llama-server", fs::perms(0644));
  auto r = runtime::detail::ensure_runtime_with(install({}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, dir / "odd" / "llama-server");
  EXPECT_EQ(releases.requests(), 0);
}

TEST_F(Install, DownloadsThroughARedirectChecksAndUnpacks) {
  releases.redirect(DL_PATH, "/objects/blob");
  releases.serve("/objects/blob", good);
  // The pinned digest is uppercase while sha256_hex gives lowercase, so the install succeeds only
  // if the comparison ignores case.
  std::string digest = upper(archive_io::sha256_hex(good));
  auto r = runtime::detail::ensure_runtime_with(install({{ASSET, digest}}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, dir / "llama-b9487/build/bin/llama-server");
  // The log holds both hops of the redirect in order. These are the two requests that the count at
  // the end of the test still expects after the second call.
  EXPECT_EQ(releases.paths(), (std::vector<std::string>{DL_PATH, "/objects/blob"}));
  EXPECT_EQ(fs::status(*r).permissions() & fs::perms::all, fs::perms(0755));
  // The downloaded archive is removed once it has been unpacked.
  EXPECT_FALSE(fs::exists(dir / ASSET));
  EXPECT_EQ(fakes::read_file(dir / "llama-b9487/build/bin/libllama.so"), "lib");
  // Nothing of the staging folder stays beside the runtime directory.
  for (const auto& e : fs::directory_iterator(dir.parent_path())) EXPECT_EQ(e.path(), dir);
  // The second call finds it.
  EXPECT_TRUE(runtime::detail::ensure_runtime_with(install({{ASSET, digest}})));
  EXPECT_EQ(releases.requests(), 2);
}

// A wrong digest is found only after the download, so the server is asked once. The runtime folder
// exists by then but must stay empty, because leftover content could be taken for an install.
TEST_F(Install, ChecksumMismatchWritesNothing) {
  releases.serve(DL_PATH, good);
  const std::string pinned(64, 'a');
  auto r = runtime::detail::ensure_runtime_with(install({{ASSET, pinned}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "llama-server checksum mismatch for " + ASSET + ": expected " + pinned +
                                   ", got " + archive_io::sha256_hex(good));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));

  // The count is taken after the mismatch, so the comparison at the end shows that none of the
  // refusals below reached the network.
  const int asked = releases.requests();
  // Digests are looked up by asset name, so a well-formed digest for another asset does not help.
  auto missing = runtime::detail::ensure_runtime_with(install({{"other.tar.gz", pinned}}));
  EXPECT_EQ(missing.error().message, "no pinned checksum for asset " + ASSET);
  const std::string zeros(64, '0');
  // Each of these values is refused as a digest before any download. Among them, 63 characters is
  // one too short, and 'g' is not a hexadecimal digit although the length of 64 is right.
  for (const std::string& digest : {zeros, std::string(63, 'a'), std::string(64, 'g'), std::string()}) {
    auto refused = runtime::detail::ensure_runtime_with(install({{ASSET, digest}}));
    ASSERT_FALSE(refused) << digest;
    EXPECT_EQ(refused.error().message, "this build has no published digest for " + ASSET +
                                           ", so it cannot download the llama.cpp server");
  }
  EXPECT_EQ(releases.requests(), asked) << "a refused install asks for nothing";
}

TEST_F(Install, BuiltInDigestsAreTheOnlyOnes) {
  // The production path takes its digests from the build; no setting or variable replaces them.
  releases.serve(DL_PATH, good);
  ::setenv("TICKVANE_ENDPOINT_LLAMA_RELEASES", releases.base().c_str(), 1);
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  // The asset depends on the platform the test runs on. The archive is therefore served under that
  // name too, and the pinned row is looked up by it instead of by the Linux constant.
  auto asset = runtime::platform_asset();
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(asset, ASSET);
#endif
  ASSERT_TRUE(asset);
  releases.serve("/ggml-org/llama.cpp/releases/download/b9487/" + *asset, good);
  auto r = runtime::ensure_runtime();
  ::unsetenv("TICKVANE_ENDPOINT_LLAMA_RELEASES");
  auto row = std::find_if(runtime::PINNED_ASSETS.begin(), runtime::PINNED_ASSETS.end(),
                          [&](const auto& a) { return a.name == *asset; });
  ASSERT_NE(row, runtime::PINNED_ASSETS.end());
  // The expected outcome depends on the digests compiled into this build. Without a published
  // digest the refusal comes before any request; with one, the small test archive is downloaded
  // and fails the checksum, since its content is not the published file.
  if (!runtime::detail::is_published_digest(row->sha256)) {
    // A build without the published digests refuses before it downloads anything.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "this build has no published digest for " + *asset +
                                     ", so it cannot download the llama.cpp server");
    EXPECT_EQ(releases.requests(), 0);
  } else if (archive_io::sha256_hex(good) != row->sha256) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("llama-server checksum mismatch for {}: expected {}, got {}",
                                             *asset, row->sha256, archive_io::sha256_hex(good)));
  }
  // The data folder points into the test's temporary folder, so this looks where the refused
  // install would have put the server.
  EXPECT_FALSE(runtime::installed_server());
}

// Covers two ways to fail after a correct checksum: an archive that cannot be unpacked completely,
// and one that unpacks but holds no server.
TEST_F(Install, FailedUnpackLeavesNothingInstalled) {
  // The server comes first, then a link: the install fails and the unpacked server must not count.
  std::string bad = fakes::build_tar_gz(
      {E::file("bin/llama-server", "#!/bin/sh\n", 0755), E::make_link("bin/lnk", "llama-server")});
  releases.serve(DL_PATH, bad);
  auto r = runtime::detail::ensure_runtime_with(install({{ASSET, archive_io::sha256_hex(bad)}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unsafe link entry in archive");
  EXPECT_EQ(runtime::find_exe(dir, "llama-server"), std::nullopt);
  // After a failed unpack the downloaded archive stays in the runtime folder, while the staging
  // folder beside it is gone. In the second case below the unpack succeeds, so the archive is
  // deleted even though the install as a whole fails.
  EXPECT_TRUE(fs::exists(dir / ASSET));
  for (const auto& e : fs::directory_iterator(dir.parent_path())) EXPECT_EQ(e.path(), dir);

  std::string empty = fakes::build_tar_gz({E::file("bin/other", "x")});
  releases.serve(DL_PATH, empty);
  auto none = runtime::detail::ensure_runtime_with(install({{ASSET, archive_io::sha256_hex(empty)}}));
  EXPECT_EQ(none.error().message, "llama-server not found after extract");
  EXPECT_FALSE(fs::exists(dir / ASSET));
  EXPECT_EQ(runtime::find_exe(dir, "llama-server"), std::nullopt);
}

// Runs the zip route on any platform by passing the asset name explicitly. The extractor takes no
// permission bits from a zip, so the 0755 checked here has to come from the installer.
TEST_F(Install, ZipAssetAndHttpErrors) {
  const std::string zip_asset = "llama-b9487-bin-win-cpu-x64.zip";
  std::string zip = fakes::build_zip({E::file("llama-server", "MZ"), E::file("ggml.dll", "dll")});
  releases.serve("/ggml-org/llama.cpp/releases/download/b9487/" + zip_asset, zip);
  auto r =
      runtime::detail::ensure_runtime_with(install({{zip_asset, archive_io::sha256_hex(zip)}}, zip_asset));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(fs::status(*r).permissions() & fs::perms::all, fs::perms(0755));

  // A second folder is needed because the first half left a server in the fixture's folder, and
  // that one would be found without any request.
  fakes::TempDir other;
  runtime::detail::Install in = install({{ASSET, std::string(64, 'a')}});
  in.dir = other.path() / "b9487";
  auto missing = runtime::detail::ensure_runtime_with(in);
  EXPECT_EQ(missing.error().message,
            "HTTP status client error (404 Not Found) for url (" + releases.base() + DL_PATH + ")");
  releases.serve(DL_PATH, good);
  // A gzip stream has a 10-byte header and an 8-byte trailer, so the archive is always larger than
  // this limit. The pinned digest would not match either, which shows that the size limit is
  // reported before the checksum is compared.
  in.max_download_bytes = 10;
  EXPECT_EQ(runtime::detail::ensure_runtime_with(in).error().message,
            "llama-server download larger than 10 bytes");
}

// Four threads install into the same folder at once. All must succeed with a single request in
// total, so the later ones have to wait for the first and then find its result.
TEST_F(Install, ConcurrentInstallsDownloadOnce) {
  releases.serve(DL_PATH, good);
  auto in = install({{ASSET, archive_io::sha256_hex(good)}});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { ok += runtime::detail::ensure_runtime_with(in).has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(releases.requests(), 1);
}

// The tree is built up step by step, so each search shows the effect of the latest addition.
TEST(FindExe, OrderAndLoops) {
  fakes::TempDir d;
  EXPECT_EQ(runtime::find_exe(d.path() / "absent", "llama-server"), std::nullopt);
  EXPECT_EQ(runtime::find_exe(d.path(), "llama-server"), std::nullopt);
  fs::create_directories(d.path() / "a" / "llama-server");  // a directory never matches
  EXPECT_EQ(runtime::find_exe(d.path(), "llama-server"), std::nullopt);
  d.write("a/sub/llama-server", "deep");
  d.write("a/llama-server-x", "no");
  // This link points back to the root of the search. A search that followed directory links would
  // go round through it again and again.
  fs::create_directory_symlink(d.path(), d.path() / "a" / "loop");
  EXPECT_EQ(runtime::find_exe(d.path(), "llama-server"), d.path() / "a/sub/llama-server");
  // With matches at two depths, the one nearer the root is returned.
  d.write("llama-server", "top");
  EXPECT_EQ(runtime::find_exe(d.path(), "llama-server"), d.path() / "llama-server");
}

TEST(Validation, ModelIdsAndQuants) {
  // An id needs exactly two non-empty parts around one slash, without spaces or non-ASCII letters,
  // and neither part may be "." or "..". A name that merely starts with dots, such as "..b", is
  // accepted below.
  for (const char* bad : {"a/b/c", "/b", "a/", "a b/c", "", "ab", "./x", "../x", "a/..", "a/.", "é/b"})
    EXPECT_FALSE(runtime::valid_model_id(bad)) << bad;
  EXPECT_TRUE(runtime::valid_model_id("org.name/model_x-1.5B-GGUF"));
  EXPECT_TRUE(runtime::valid_model_id("a/..b"));
  for (const char* bad : {"", "Q4-K-M", "q4 k", "q4/k"}) EXPECT_FALSE(runtime::valid_quant(bad)) << bad;
  EXPECT_TRUE(runtime::valid_quant("q4_k_m"));
  // Both a bad id and a bad quant give the same message. The input is checked before anything is
  // installed or started, which is why this test needs no fixture.
  auto r = runtime::run_bundled_model("../x", "Q4_K_M");
  EXPECT_EQ(r.error().message, "invalid model id");
  EXPECT_EQ(runtime::run_bundled_model("a/b", "Q4-K-M").error().message, "invalid model id");
}

TEST(Progress, Percentages) {
  const std::uint64_t GB = 1'000'000'000;
  // 1.5 of 3 GB gives 50. More bytes than the expected total, here 5 of 3 GB, is capped at 100,
  // and a zero on either side gives no percentage at all, which also avoids a division by zero.
  EXPECT_EQ(runtime::detail::download_pct(GB * 3 / 2, 3 * GB), 50.0);
  EXPECT_EQ(runtime::detail::download_pct(5 * GB, 3 * GB), 100.0);
  EXPECT_EQ(runtime::detail::download_pct(0, 3 * GB), std::nullopt);
  EXPECT_EQ(runtime::detail::download_pct(5, 0), std::nullopt);
  runtime::RuntimeStatus st{true, "a/b:Q4_K_M", runtime::detail::download_pct(1, 3)};
  // The digits 33.333332 are what a third of 100 looks like in single precision, so changing the
  // field to double would change this text.
  EXPECT_EQ(json::write(st), R"({"installed":true,"running_model":"a/b:Q4_K_M","download_pct":33.333332})");
}

TEST(Blobs, HubCacheLayout) {
  ::setenv("HF_HOME", "/x/hf", 1);
  // The slash in the repository name becomes two dashes in the cache folder's name, so "org/model"
  // is stored under "models--org--model".
  EXPECT_EQ(runtime::repo_blobs_dir("org/model"), fs::path("/x/hf/hub/models--org--model/blobs"));
  ::setenv("HF_HOME", "", 1);
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  EXPECT_EQ(runtime::repo_blobs_dir("org/model"),
            fs::path(home) / ".cache/huggingface/hub/models--org--model/blobs");
  ::unsetenv("HF_HOME");
}

// --- the process
// -------------------------------------------------------------------------------------------------

const char* STAND_IN =
    "#!/bin/sh\n"
    "d=$(/usr/bin/dirname \"$0\")\n"
    "/usr/bin/env > \"$d/env.$$\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args.tmp.$$\"\n"
    "/bin/mv \"$d/args.tmp.$$\" \"$d/args.$$\"\n"
    "exec /bin/sleep 600\n";

// Runs the real process code against a shell script placed where an installed server would be, so
// no download is needed. The script records its environment and then its arguments in files named
// after its pid, and finally turns into a long sleep with exec. The pid therefore stays the same,
// and the tests can find the files from the recorded server pid.
class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::setenv("HF_HOME", hf.path().c_str(), 1);
    ::setenv("TICKVANE_ENDPOINT_HF_HUB", hub.base().c_str(), 1);
    ::setenv("TICKVANE_LLM_KEY", "sk-secret-llm", 1);
    ::setenv("POLYGON_API_KEY", "poly-secret", 1);
    config::detail::reset();
    // The path has to match the place where the runtime looks under the data folder, otherwise
    // each start would try to install.
    bin = data.path() / "tickvane/runtime/b9487/build/bin";
    fs::create_directories(bin);
    std::ofstream(bin / "llama-server") << STAND_IN;
    fs::permissions(bin / "llama-server", fs::perms(0755));
    // The sizes serve the progress test. Q4_K_M is one file of 3.0 GB, and Q5_K_M is split into
    // two parts of 2.0 and 1.5 GB, together 3.5 GB.
    hub.set_tree("org/model-7B-GGUF",
                 R"([{"type":"file","path":"README.md","size":10},
                     {"type":"file","path":"model-7B-Q4_K_M.gguf","size":3000000000},
                     {"type":"file","path":"model-7B-Q5_K_M-00001-of-00002.gguf","size":2000000000},
                     {"type":"file","path":"model-7B-Q5_K_M-00002-of-00002.gguf","size":1500000000}])");
  }
  void TearDown() override {
    // The hook outlives the fixture object, so it is removed before another test can start a
    // server with it. The stop then ends the sleeping script before the temporary folders are
    // deleted.
    runtime::detail::set_after_spawn_hook(nullptr);
    runtime::stop();
    ::unsetenv("TICKVANE_ENDPOINT_HF_HUB");
    ::unsetenv("TICKVANE_LLM_KEY");
    ::unsetenv("POLYGON_API_KEY");
    ::unsetenv("HF_HOME");
    config::detail::reset();
  }
  // The stand-in's argument lines, once it has written them.
  std::string args_of(int pid) {
    auto p = bin / ("args." + std::to_string(pid));
    // Waits at most 500 times 10 ms, about 5 seconds. The script writes the arguments to a
    // temporary name and renames it, so once the file exists it is complete.
    for (int i = 0; i < 500 && !fs::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fakes::read_file(p);
  }
  std::string env_of(int pid) {
    // The script writes its environment before its arguments, so waiting for the arguments file is
    // enough to know that this one is complete.
    args_of(pid);
    return fakes::read_file(bin / ("env." + std::to_string(pid)));
  }

  fakes::TempDir data, hf;
  fakes::HubFake hub;
  fs::path bin;
};

TEST_F(Process, StartsWithExactArgumentsAndOnlyTheModelSetting) {
  // The URL is remembered to show that a start changes the model setting and leaves the configured
  // URL alone, although the call returns a local one.
  const std::string url_before = config::llm_url();
  auto r = runtime::run_bundled_model("org/model-7B-GGUF", "q4_k_m");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "http://localhost:8767/v1/chat/completions");
  auto pid = runtime::detail::server_pid();
  ASSERT_TRUE(pid);
  // The quant is passed on in the case the caller used. The server is bound to the loopback
  // address, on the same port as the returned URL.
  EXPECT_EQ(args_of(*pid), "-hf\norg/model-7B-GGUF:q4_k_m\n--host\n127.0.0.1\n--port\n8767\n");
  EXPECT_EQ(config::llm_model(), "org/model-7B-GGUF");
  EXPECT_EQ(config::llm_url(), url_before);
  auto st = runtime::runtime_status();
  EXPECT_TRUE(st.installed);
  EXPECT_EQ(st.running_model, "org/model-7B-GGUF:q4_k_m");
  EXPECT_EQ(st.download_pct, std::nullopt);  // no partial files yet
  EXPECT_EQ(hub.targets().back(), "/api/models/org/model-7B-GGUF/tree/main");

  // The child gets what it needs, and none of the keys.
  std::string env = env_of(*pid);
  EXPECT_EQ(env.find("sk-secret-llm"), std::string::npos);
  EXPECT_EQ(env.find("poly-secret"), std::string::npos);
  // The whole prefix must be absent, so the endpoint overrides set by the fixture are kept from
  // the child as well as the key.
  EXPECT_EQ(env.find("TICKVANE_"), std::string::npos);
  // The child needs this variable to put its downloads in the same cache folder that the progress
  // calculation reads.
  EXPECT_NE(env.find("HF_HOME=" + hf.path().string()), std::string::npos);
  EXPECT_NE(env.find("PATH="), std::string::npos);
}

TEST_F(Process, DownloadProgressFromPartialFiles) {
  // No file in the listing matches this quant. The status then names Q5_K_M, so the total to
  // compare with is the 3.5 GB of its two parts.
  ASSERT_TRUE(runtime::run_bundled_model("org/model-7B-GGUF", "nomatch"));
  EXPECT_EQ(runtime::runtime_status().running_model, "org/model-7B-GGUF:Q5_K_M");
  auto blobs = hf.path() / "hub/models--org--model-7B-GGUF/blobs";
  fs::create_directories(blobs);
  // Setting the length with ftruncate gives a file of the wanted size without writing the data, so
  // several gigabytes take almost no disk space. The lambda returns nothing because the ASSERT
  // macros need a void function.
  auto sparse = [&](const std::string& name, std::uint64_t size) {
    int fd = ::open((blobs / name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  };
  sparse("aaa.incomplete", 1'000'000'000);
  sparse("bbb.downloadInProgress", 750'000'000);
  sparse("ccc", 3'000'000'000);                             // finished blob
  sparse("ddd.INCOMPLETE", 3'000'000'000);                  // endings are case-sensitive
  // Only the first two files count: 1.0 + 0.75 = 1.75 GB. Counting either of the 3 GB files would
  // bring the result to 100.
  EXPECT_EQ(runtime::runtime_status().download_pct, 50.0);  // 1.75 of 3.5 GB
  // The partial files now add up to 4.75 GB against 3.5 GB expected, about 136 percent, which is
  // capped.
  sparse("eee.incomplete", 3'000'000'000);
  EXPECT_EQ(runtime::runtime_status().download_pct, 100.0);
  // The partial files are still on disk, so the missing percentage afterwards comes from no model
  // running.
  runtime::stop();
  auto st = runtime::runtime_status();
  EXPECT_EQ(st.running_model, std::nullopt);
  EXPECT_EQ(st.download_pct, std::nullopt);
}

TEST_F(Process, SecondStartReplacesTheFirstAndStopEndsIt) {
  ASSERT_TRUE(runtime::run_bundled_model("org/model-7B-GGUF", "Q4_K_M"));
  int first = *runtime::detail::server_pid();
  args_of(first);
  ASSERT_TRUE(runtime::run_bundled_model("org/model-7B-GGUF", "Q5_K_M"));
  int second = *runtime::detail::server_pid();
  EXPECT_NE(first, second);
  // There is no polling here, so the old server must have ended before the second start returned.
  // The same holds for the stop further down.
  EXPECT_FALSE(alive(first));
  EXPECT_TRUE(alive(second));
  EXPECT_EQ(runtime::runtime_status().running_model, "org/model-7B-GGUF:Q5_K_M");
  // Invalid input stops nothing.
  EXPECT_EQ(runtime::run_bundled_model("a/b/c", "Q4_K_M").error().message, "invalid model id");
  EXPECT_TRUE(alive(second));
  runtime::stop();
  EXPECT_FALSE(alive(second));
  EXPECT_EQ(runtime::runtime_status().running_model, std::nullopt);
  runtime::stop();  // idle: nothing to do
}

TEST_F(Process, ServerThatDiedIsReapedButStillReported) {
  ASSERT_TRUE(runtime::run_bundled_model("org/model-7B-GGUF", "Q4_K_M"));
  int pid = *runtime::detail::server_pid();
  args_of(pid);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(gone_within(pid, std::chrono::seconds(10)));  // exited (a zombie until someone waits)
  // A server that ended by itself keeps its record until a stop, so a reported model does not
  // prove that the process is alive.
  EXPECT_EQ(runtime::runtime_status().running_model, "org/model-7B-GGUF:Q4_K_M");
  // The status read waited for it: no zombie is left, and the stop signals nothing.
  EXPECT_NE(::kill(pid, 0), 0);
  runtime::stop();
  EXPECT_EQ(runtime::runtime_status().running_model, std::nullopt);
}

TEST_F(Process, FailedInstallKeepsTheRunningServer) {
  ASSERT_TRUE(runtime::run_bundled_model("org/model-7B-GGUF", "Q4_K_M"));
  int pid = *runtime::detail::server_pid();
  args_of(pid);  // the shell has read its script
  // The installed server disappears and the download fails: the running one is left alone.
  fs::rename(bin / "llama-server", bin / "moved");
  // Nothing is served here, so any download request is answered with a 404.
  fakes::ReleaseFake releases;
  ::setenv("TICKVANE_ENDPOINT_LLAMA_RELEASES", releases.base().c_str(), 1);
  auto r = runtime::run_bundled_model("org/model-7B-GGUF", "Q5_K_M");
  ::unsetenv("TICKVANE_ENDPOINT_LLAMA_RELEASES");
  ASSERT_FALSE(r);
  // A build without the published digests refuses before the download; one with them fails on the 404.
  const auto asset = runtime::platform_asset();
  ASSERT_TRUE(asset);
  auto row = std::find_if(runtime::PINNED_ASSETS.begin(), runtime::PINNED_ASSETS.end(),
                          [&](const auto& a) { return a.name == *asset; });
  ASSERT_NE(row, runtime::PINNED_ASSETS.end());
  const std::string expected = runtime::detail::is_published_digest(row->sha256)
                                   ? "HTTP status client error (404 Not Found) for url (" + releases.base()
                                   : "this build has no published digest for " + *asset;
  // Searching backwards from position 0 makes this a test for the start of the message, because
  // the expected text leaves out the rest of it.
  EXPECT_EQ(r.error().message.rfind(expected, 0), 0u) << r.error().message;
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(runtime::detail::server_pid(), pid);
  EXPECT_EQ(runtime::runtime_status().running_model, "org/model-7B-GGUF:Q4_K_M");
  fs::rename(bin / "moved", bin / "llama-server");
}

TEST_F(Process, SpawnFailureRecordsNothing) {
  // Passes the executable's path directly and so skips the lookup and the install. The failure to
  // run it must come back as an error from the start itself, with the system's text for error 2,
  // and no model may be reported as running.
  auto r = runtime::run_model(data.path() / "no-such-server", "org/model-7B-GGUF", "Q4_K_M");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(runtime::runtime_status().running_model, std::nullopt);
}

// Kept at namespace scope so that the hook, a lambda without captures, can reach it.
std::atomic<int> HOOKED_PID{0};

TEST_F(Process, StopDuringStartReachesTheNewServer) {
  // The hook runs inside the start, on the same thread. The start must therefore not hold a
  // non-recursive lock at this point that the stop also takes, or the test would hang.
  runtime::detail::set_after_spawn_hook([](int pid) {
    HOOKED_PID = pid;
    runtime::stop();  // the user's stop arrives between the start and its recording
  });
  auto r = runtime::run_bundled_model("org/model-7B-GGUF", "Q4_K_M");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "llama-server start cancelled by a stop");
  ASSERT_NE(HOOKED_PID.load(), 0);
  EXPECT_FALSE(alive(HOOKED_PID.load()));
  EXPECT_EQ(runtime::runtime_status().running_model, std::nullopt);
  // The model setting is written only for a start that goes through, so a cancelled one leaves it
  // as it was.
  EXPECT_NE(config::llm_model(), "org/model-7B-GGUF");
}

// Guards the list of pids, since the hook is called from several starting threads.
std::mutex SPAWNED_MU;
std::vector<int> SPAWNED;

TEST_F(Process, OverlappingStartsLeaveOneServer) {
  runtime::detail::set_after_spawn_hook([](int pid) {
    std::lock_guard lk(SPAWNED_MU);
    SPAWNED.push_back(pid);
  });
  std::vector<std::thread> starts;
  for (const char* q : {"Q4_K_M", "Q5_K_M", "Q6_K", "Q8_0"})
    starts.emplace_back([q] { (void)runtime::run_bundled_model("org/model-7B-GGUF", q); });
  for (auto& t : starts) t.join();
  auto recorded = runtime::detail::server_pid();
  ASSERT_TRUE(recorded);
  std::lock_guard lk(SPAWNED_MU);
  // How many servers were spawned is left open, because a start may be overtaken before it gets
  // that far. What must hold is that every spawned process except the recorded one is dead.
  EXPECT_FALSE(SPAWNED.empty());
  for (int pid : SPAWNED) EXPECT_EQ(alive(pid), pid == *recorded) << pid;
  // The list outlives the test, so it is emptied in case the test is repeated in the same process.
  SPAWNED.clear();
}

TEST_F(Process, CommandsAndExitHook) {
  app::exit_hook::reset();
  // Registers the commands and also the exit hook that ends the server, which is why the hooks are
  // reset before and after this test.
  runtime::register_commands();
  EXPECT_EQ(lib::call("runtime_status"),
            lib::Answer(R"({"installed":true,"running_model":null,"download_pct":null})"));
  auto r = lib::call("run_bundled_model", R"({"model":"org/model-7B-GGUF","quant":"Q4_K_M"})");
  ASSERT_TRUE(r) << r.error();
  // Answers are JSON text, so a string result carries its own quotes and a command without a
  // result answers null.
  EXPECT_EQ(*r, "\"http://localhost:8767/v1/chat/completions\"");
  int pid = *runtime::detail::server_pid();
  app::exit_hook::run();
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(lib::call("stop_bundled_model"), lib::Answer("null"));
  app::exit_hook::reset();
}

TEST_F(Process, NoServerOutlivesTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death-test child runs this test afresh (new folders), so the pid file's name travels in the
  // environment.
  auto pid_file = data.path() / "server.pid";
  ::setenv("TV_TEST_SERVER_PID_FILE", pid_file.c_str(), 0);
  // The variable is set without overwriting, so the child keeps the parent's path although its own
  // folders differ. Leaving with _Exit skips destructors and exit handlers, so the server's end
  // cannot depend on an orderly shutdown. Code 3 tells a failed start apart from the expected
  // exit.
  EXPECT_EXIT(
      {
        auto r = runtime::run_bundled_model("org/model-7B-GGUF", "Q4_K_M");
        if (!r) std::_Exit(3);
        std::ofstream(std::getenv("TV_TEST_SERVER_PID_FILE")) << *runtime::detail::server_pid();
        std::_Exit(0);  // no stop, no exit hook
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("TV_TEST_SERVER_PID_FILE");
  int pid = std::stoi(fakes::read_file(pid_file));
  // The server ends shortly after the program and not at the same instant, so its end is polled
  // for.
  EXPECT_TRUE(gone_within(pid, std::chrono::seconds(10)));
}

}  // namespace
