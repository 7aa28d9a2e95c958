// Hardware detection with fake tools first on PATH, the fit table, and the recommendation score.
#include "src/ai/hwfit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/json/writer.hpp"
#include "src/ai/hwfit_probe.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

using hwfit::DetectedGpu;

// A PATH holding only the tools a test writes (scripts call other programs by absolute path).
class FakeTools {
 public:
  // The old value is copied into a string because a later setenv may invalidate the pointer that
  // getenv returned. Replacing PATH, rather than extending it, hides any real nvidia-smi or sysctl
  // on the machine.
  FakeTools() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", dir_.path().c_str(), 1);
  }
  // The destructor body runs before the members are destroyed, so PATH is restored while the
  // directory still exists.
  ~FakeTools() { ::setenv("PATH", old_path_.c_str(), 1); }
  void tool(const std::string& name, const std::string& script) {
    // The first line names the shell by absolute path, since PATH has no shell in it. The file
    // also needs its execute bits before it can be started directly.
    auto p = dir_.write(name, "#!/bin/sh\n" + script);
    ::chmod(p.c_str(), 0755);
  }

 private:
  fakes::TempDir dir_;
  std::string old_path_;
};

// The GPU cache, the memory size and the tool time limit are shared by the process. They are reset
// before and after each test so that no override reaches the next one.
class Hwfit : public ::testing::Test {
 protected:
  void SetUp() override {
    hwfit::detail::reset_gpu();
    hwfit::detail::set_memory_bytes(std::nullopt);
    hwfit::detail::set_tool_limit(std::chrono::seconds(5));
  }
  void TearDown() override { SetUp(); }
};

// nvidia-smi that prints `csv` for the query and `bare` for a run without arguments.
std::string nvidia_script(const std::string& csv, const std::string& bare = "", int bare_code = 0) {
  // The query must match both arguments exactly, otherwise the script acts as a bare run. The
  // texts are placed between single quotes, so they must not contain one themselves.
  return "if [ \"$1\" = \"--query-gpu=memory.total,name\" ] && [ \"$2\" = \"--format=csv,noheader,nounits\" "
         "]; then\n"
         "  printf '%s' '" +
         csv + "'; exit 0\nfi\nprintf '%s' '" + bare + "'; exit " + std::to_string(bare_code) + "\n";
}

TEST_F(Hwfit, NvidiaTable) {
  struct Case {
    std::string csv;
    std::optional<DetectedGpu> want;
  };
  // Memory is summed over cards and divided by 1024, so twice 24576 gives 48. The name is the
  // first one that is not blank among the counted lines: a card with a blank name still adds its
  // 8192. Lines without a comma or a number are skipped, and a total of zero means no GPU.
  const std::vector<Case> cases = {
      {"24576, NVIDIA RTX A6000\r\n24576, Second card\n",
       DetectedGpu{"NVIDIA RTX A6000", "cuda", 48.0, false}},
      {"abc, Not counted\n8192, \n8192, Later name\n", DetectedGpu{"Later name", "cuda", 16.0, false}},
      {"one piece only\n1024 , Lone , extra\n", DetectedGpu{"Lone", "cuda", 1.0, false}},
      {"x, y\nz, w\n", std::nullopt},  // every line skipped: no sysctl either, so no GPU
      {"0, Zero\n", std::nullopt},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    tools.tool("nvidia-smi", nvidia_script(c.csv));
    // The uncached call is needed because each case installs a different script.
    EXPECT_EQ(hwfit::detect_gpu_uncached(), c.want) << c.csv;
  }
}

TEST_F(Hwfit, NvidiaGpuInHardwareRecord) {
  FakeTools tools;
  tools.tool("nvidia-smi", nvidia_script("24576, NVIDIA RTX A6000\n24576, Other\n"));
  hwfit::detail::set_memory_bytes(64'000'000'000);
  auto hw = hwfit::hw_info();
  EXPECT_EQ(hw.backend, "cuda");
  EXPECT_EQ(hw.gpu_name, "NVIDIA RTX A6000");
  EXPECT_EQ(hw.vram_gb, 48.0);
  // A separate card offers 90 percent of its memory: 48 * 0.9 = 43.2.
  EXPECT_DOUBLE_EQ(hw.usable_gb, 43.2);
  EXPECT_DOUBLE_EQ(hw.ram_gb, 64.0);
  EXPECT_FALSE(hw.unified_memory);
  EXPECT_EQ(hw.gpu_error, std::nullopt);
}

TEST_F(Hwfit, AppleTable) {
  struct Case {
    std::string bytes;
    bool brand;
    std::optional<DetectedGpu> want;
  };
  // The GPU share grows with the memory size: 16 GiB gives 10.7, about two thirds; 64 GiB gives
  // 48, three quarters; and 96 GiB gives 76.8, four fifths.
  const std::vector<Case> cases = {
      {"17179869184", true, DetectedGpu{"Apple M2 Pro", "metal", 10.7, true}},
      {"68719476736", true, DetectedGpu{"Apple M2 Pro", "metal", 48.0, true}},
      {"103079215104", true, DetectedGpu{"Apple M2 Pro", "metal", 76.8, true}},
      {"17179869184", false, DetectedGpu{"Apple Silicon", "metal", 10.7, true}},
      {"lots", true, std::nullopt},
      {"0", true, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeTools tools;
    // A failing nvidia-smi makes detection move on to sysctl.
    tools.tool("nvidia-smi", "exit 9\n");
    // The leading spaces show that the number is trimmed before parsing. Without a brand string
    // the name falls back to Apple Silicon.
    tools.tool("sysctl", "[ \"$1\" = -n ] || exit 2\ncase \"$2\" in\n  hw.memsize) printf '  " + c.bytes +
                             "\\n';;\n"
                             "  machdep.cpu.brand_string) " +
                             (c.brand ? "printf 'Apple M2 Pro\\n';;" : "exit 1;;") +
                             "\n  *) exit 1;;\nesac\n");
    EXPECT_EQ(hwfit::detect_gpu_uncached(), c.want) << c.bytes;
  }
}

TEST_F(Hwfit, AppleMemoryIsDecimalForRamAndBinaryForGpu) {
  FakeTools tools;
  tools.tool("sysctl", "case \"$2\" in hw.memsize) echo 17179869184;; *) exit 1;; esac\n");
  hwfit::detail::set_memory_bytes(17'179'869'184);
  auto hw = hwfit::hw_info();
  // The same byte count is divided by a billion for RAM, giving 17.2, but counts as 16 GiB for the
  // GPU share. Unified memory is not cut by another tenth, so usable stays at 10.7.
  EXPECT_DOUBLE_EQ(hw.ram_gb, 17.2);
  EXPECT_EQ(hw.vram_gb, 10.7);
  EXPECT_DOUBLE_EQ(hw.usable_gb, 10.7);
  EXPECT_EQ(hw.gpu_name, "Apple Silicon");
  EXPECT_TRUE(hw.unified_memory);
}

TEST_F(Hwfit, GpuDetectedOnceAndAbsenceCached) {
  fakes::TempDir marks;
  FakeTools tools;
  // Each start adds a line to a file outside the tool directory, which makes the number of runs
  // countable.
  tools.tool("nvidia-smi", "echo run >> '" + (marks / "count").string() + "'\nexit 1\n");
  hwfit::detail::set_memory_bytes(8'000'000'000);
  EXPECT_EQ(hwfit::detect_gpu(), std::nullopt);
  EXPECT_EQ(hwfit::detect_gpu(), std::nullopt);
  // One detection run; the diagnostic of hw_info runs nvidia-smi again on every call.
  EXPECT_EQ(fakes::read_file(marks / "count"), "run\n");
  // These calls reuse the cached absence. If they detected again, each would add two lines instead
  // of one.
  hwfit::hw_info();
  hwfit::hw_info();
  EXPECT_EQ(fakes::read_file(marks / "count"), "run\nrun\nrun\n");
}

TEST_F(Hwfit, DriverDiagnostic) {
  const std::string failing =
      "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver. Make sure that the "
      "latest "
      "NVIDIA driver is installed and running. This is a long line that goes on.\nsecond line\n";
  struct Case {
    std::string stdout_text, stderr_text;
    std::optional<std::string> want;
  };
  // Builds the expected text the way the diagnostic is meant to read: first line only, in lower
  // case, and cut to 140 characters in the table.
  std::string low = failing.substr(0, failing.find('\n'));
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Error output is used when standard output is empty. A lone newline on standard output makes
  // the first line empty, so the general sentence appears instead of the text after it. A message
  // that is not recognised as a driver problem gives no diagnostic.
  const std::vector<Case> cases = {
      {failing, "", low.substr(0, 140)},
      {"", "Failed to initialize NVML: Driver/library version mismatch\r\n",
       "failed to initialize nvml: driver/library version mismatch"},
      {"\n", "No devices were found", "NVIDIA driver error"},  // the first line is empty
      {"Something else went wrong\n", "", std::nullopt},
  };
  for (const Case& c : cases) {
    fakes::TempDir d;
    // The texts go through files because the first one contains an apostrophe, which would end a
    // quoted string in the script.
    auto out = d.write("out", c.stdout_text), err = d.write("err", c.stderr_text);
    FakeTools tools;
    tools.tool("nvidia-smi",
               "/bin/cat '" + out.string() + "'\n/bin/cat '" + err.string() + "' >&2\nexit 9\n");
    // Drops the absence cached by the previous case, so detection runs against the new script.
    hwfit::detail::reset_gpu();
    hwfit::detail::set_memory_bytes(8'000'000'000);
    auto hw = hwfit::hw_info();
    EXPECT_EQ(hw.backend, "cpu");
    EXPECT_EQ(hw.gpu_error, c.want) << c.stdout_text << c.stderr_text;
    // Without a GPU, 70 percent of system memory counts as usable: 8 * 0.7 = 5.6.
    EXPECT_DOUBLE_EQ(hw.usable_gb, 5.6);
    EXPECT_EQ(hw.gpu_name, std::nullopt);
  }
  // No tool at all: no diagnostic.
  FakeTools none;
  hwfit::detail::reset_gpu();
  EXPECT_EQ(hwfit::hw_info().gpu_error, std::nullopt);
}

TEST_F(Hwfit, HungToolIsCutOff) {
  FakeTools tools;
  // With exec the started process becomes sleep itself, so no child of a shell stays behind
  // holding the output open.
  tools.tool("nvidia-smi", "exec /bin/sleep 60\n");
  tools.tool("sysctl", "exec /bin/sleep 60\n");
  hwfit::detail::set_tool_limit(std::chrono::milliseconds(200));
  EXPECT_EQ(hwfit::run("nvidia-smi", "a", "b"), std::nullopt);
  EXPECT_EQ(hwfit::detect_gpu_uncached(), std::nullopt);
  hwfit::detail::set_memory_bytes(8'000'000'000);
  // A tool that hangs is treated like a missing one, so it causes no driver message.
  EXPECT_EQ(hwfit::hw_info().gpu_error, std::nullopt);
}

TEST_F(Hwfit, RunPassesExactArgumentsWithoutShell) {
  fakes::TempDir marks;
  FakeTools tools;
  // Brackets show where each argument begins and ends. The byte written as octal 377 is not valid
  // UTF-8.
  tools.tool("probe", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\nprintf '\\n\\377\\n'\n");
  // The spaces and shell signs arrive untouched. The invalid byte becomes the replacement
  // character, the last newline is trimmed and the inner one stays.
  EXPECT_EQ(hwfit::run("probe", "a b", "$(x);*"), std::optional<std::string>("[a b][$(x);*]\n\xEF\xBF\xBD"));
  tools.tool("quiet", "printf '  \\n'\n");
  // Output that is only white space counts as no output.
  EXPECT_EQ(hwfit::run("quiet", "", ""), std::nullopt);
  tools.tool("fails", "echo out; exit 3\n");
  // A nonzero exit discards what was printed.
  EXPECT_EQ(hwfit::run("fails", "", ""), std::nullopt);
  EXPECT_EQ(hwfit::run("absent-tool", "", ""), std::nullopt);
}

TEST_F(Hwfit, ParamsFromId) {
  // The size is the first number directly followed by b, in either case, that stands as its own
  // piece. So 8x7B gives 7, A3B does not count and 7bit is no match. Values out of range are
  // refused: 0.5 and 2000 pass, 0.05 and 3000 do not.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"Qwen2.5-7B-Instruct", 7}, {"Mixtral-8x7B", 7},
      {"Qwen3-30B-A3B", 30},      {"Qwen2.5-0.5B", 0.5},
      {"Llama-3.2-1B", 1},        {"phi-2", std::nullopt},
      {"MoE-A3", std::nullopt},   {"model-7bit", std::nullopt},
      {"TinyLlama-1.1B", 1.1},    {"Model-3000B", std::nullopt},
      {"x-0.05b", std::nullopt},  {"Llama-7b", 7},
      {"Llama-7", std::nullopt},  {"7B_Q4", 7},
      {"", std::nullopt},         {"v1.2.3b-x", std::nullopt},
      {"a-2000b", 2000},          {"a 13b.gguf", 13},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(hwfit::params_from_id(id), want) << id;
}

TEST_F(Hwfit, FitForExamplesAndBoundaries) {
  // The fake GPU has unified memory, so the given figure is used as the budget without a further
  // cut.
  auto with_usable = [](double usable) {
    hwfit::detail::set_gpu(DetectedGpu{"Apple M1", "metal", usable, true});
  };
  with_usable(9.0);
  auto fits = hwfit::fit_for(7);
  ASSERT_EQ(fits.size(), 7u);
  EXPECT_EQ(fits[0].quant, "F16");
  EXPECT_EQ(fits[0].label, "full precision");
  EXPECT_DOUBLE_EQ(fits[0].est_gb, 14.7);
  EXPECT_FALSE(fits[0].fits);
  EXPECT_DOUBLE_EQ(fits[1].est_gb, 8.1);
  EXPECT_TRUE(fits[1].fits);
  // This row fits, yet the mark goes to the smaller Q6_K: the recommendation is not simply the
  // largest that fits.
  EXPECT_FALSE(fits[1].recommended);
  EXPECT_DOUBLE_EQ(fits[2].est_gb, 6.3);
  EXPECT_TRUE(fits[2].recommended);
  // Counts the marks, since checking single rows would not reveal a second recommended one.
  int marked = 0;
  for (const auto& f : fits) marked += f.recommended;
  EXPECT_EQ(marked, 1);

  with_usable(8.1);
  EXPECT_TRUE(hwfit::fit_for(7)[1].fits);  // estimate 8.079
  with_usable(8.0);
  EXPECT_FALSE(hwfit::fit_for(7)[1].fits);

  // At 70 billion parameters even Q4_K_M is too big for 16 GB, but it is still marked. A
  // recommended row therefore does not have to fit.
  with_usable(16.0);
  auto big = hwfit::fit_for(70);
  EXPECT_FALSE(big[4].fits);
  EXPECT_TRUE(big[4].recommended);
  EXPECT_EQ(big[4].quant, "Q4_K_M");
  EXPECT_FALSE(big[2].recommended);
}

TEST_F(Hwfit, ModelFitRecord) {
  hwfit::detail::set_gpu(DetectedGpu{"Apple M1", "metal", 9.0, true});
  hwfit::detail::set_memory_bytes(16'000'000'000);
  // An id without a size gives no quant rows, while the hardware fields are still filled in.
  auto none = hwfit::model_fit("");
  EXPECT_EQ(none.params_b, std::nullopt);
  EXPECT_TRUE(none.quants.empty());
  EXPECT_EQ(
      json::write(none),
      R"({"params_b":null,"ram_gb":16.0,"usable_gb":9.0,"gpu_name":"Apple M1","vram_gb":9.0,"backend":"metal","quants":[]})");
  auto mf = hwfit::model_fit("qwen/Qwen2.5-7B-Instruct-GGUF");
  EXPECT_EQ(mf.params_b, 7.0);
  ASSERT_EQ(mf.quants.size(), 7u);
  EXPECT_EQ(json::write(mf.quants[2]),
            R"({"quant":"Q6_K","label":"very high","est_gb":6.3,"fits":true,"recommended":true})");
}

TEST_F(Hwfit, ScoreMacExample) {
  hwfit::detail::set_gpu(DetectedGpu{"Apple M2 Pro", "metal", 24.0, true});
  hwfit::detail::set_memory_bytes(34'359'738'368);
  // The tag is split because a hex escape takes in all the hex digits that follow it, so the 12
  // would otherwise become part of the last byte.
  auto r = hwfit::score("qwen/Qwen2.5-7B-Instruct-GGUF", "Qwen2.5 7B Instruct",
                        "\xE2\x86\x93"
                        "12.3M",
                        7, {});
  EXPECT_EQ(r.use_case, "chat");
  EXPECT_EQ(r.quant, "Q6_K");
  EXPECT_DOUBLE_EQ(r.est_gb, 6.3);
  EXPECT_DOUBLE_EQ(r.speed_tps, 21.0);
  EXPECT_EQ(r.fit_level, "perfect");
  EXPECT_EQ(r.context, 4096u);
  EXPECT_DOUBLE_EQ(r.score, 70.9);
  EXPECT_TRUE(r.fits);
  EXPECT_EQ(
      json::write(r),
      "{\"id\":\"qwen/Qwen2.5-7B-Instruct-GGUF\",\"label\":\"Qwen2.5 7B Instruct\",\"tag\":\"\xE2\x86\x93"
      "12.3M\",\"params_b\":7.0,\"quant\":\"Q6_K\",\"est_gb\":6.3,\"fits\":true,\"fit_level\":\"perfect\","
      "\"speed_tps\":21.0,\"context\":4096,\"score\":70.9,\"use_case\":\"chat\"}");
}

TEST_F(Hwfit, ScoreTooTight) {
  // Setting an empty GPU fixes the answer as no GPU, so the tools on the test machine have no
  // influence.
  hwfit::detail::set_gpu(std::nullopt);
  hwfit::detail::set_memory_bytes(8'000'000'000);
  auto r = hwfit::score("x/Model-13B", "Model 13B", "t", 13, {});
  EXPECT_EQ(r.use_case, "general");
  EXPECT_EQ(r.fit_level, "too_tight");
  EXPECT_FALSE(r.fits);
  // Usable memory is 8 * 0.7 = 5.6 against a need of 11.3. The quant and its size are still
  // reported, but speed and score are zero.
  EXPECT_EQ(r.quant, "Q6_K");
  EXPECT_DOUBLE_EQ(r.est_gb, 11.3);
  EXPECT_EQ(r.context, 4096u);
  EXPECT_EQ(r.speed_tps, 0);
  EXPECT_EQ(r.score, 0);
}

TEST_F(Hwfit, ScoreAdmission) {
  hwfit::detail::set_gpu(std::nullopt);
  hwfit::detail::set_memory_bytes(64'000'000'000);
  // Memory is plentiful here, so the verdict comes from the list of offered quants alone. With no
  // acceptable one, Q4_K_M is reported as a placeholder.
  auto none = hwfit::score("x/M-7B", "M 7B", "t", 7, {"q8_0", "q2_k"});
  EXPECT_EQ(none.fit_level, "too_tight");
  EXPECT_EQ(none.quant, "Q4_K_M");
  auto upper = hwfit::score("x/M-7B", "M 7B", "t", 7, {"Q5_K_M"});
  EXPECT_EQ(upper.quant, "Q5_K_M");
  EXPECT_EQ(upper.fit_level, "marginal");  // system memory only
  // Part of a name is not enough: q5_k does not admit Q5_K_M.
  auto prefix = hwfit::score("x/M-7B", "M 7B", "t", 7, {"q5_k"});
  EXPECT_EQ(prefix.fit_level, "too_tight");
  EXPECT_EQ(prefix.quant, "Q4_K_M");
}

TEST_F(Hwfit, ScoreBandwidthAndFallbackSpeed) {
  // System memory has to be large enough to take what the 4 GB cards below cannot hold; otherwise
  // the offload cases would be too tight.
  hwfit::detail::set_memory_bytes(32'000'000'000);
  hwfit::detail::set_gpu(DetectedGpu{"NVIDIA GeForce RTX 4070 Ti SUPER", "cuda", 16.0, false});
  auto fast = hwfit::score("x/M-7B", "M 7B", "t", 7, {});
  EXPECT_EQ(fast.quant, "Q6_K");
  EXPECT_DOUBLE_EQ(fast.speed_tps, 70.4);  // 672 / (0.75 * 7) * 0.55
  // Offload on a card without a bandwidth row: the backend base, without the offload factor.
  hwfit::detail::set_gpu(DetectedGpu{"Mystery Accelerator", "cuda", 4.0, false});
  auto off = hwfit::score("x/M-7B", "M 7B", "t", 7, {});
  EXPECT_EQ(off.quant, "Q6_K");
  EXPECT_EQ(off.context, 4096u);
  EXPECT_EQ(off.fit_level, "good");
  EXPECT_DOUBLE_EQ(off.speed_tps, 29.9);  // 0.95 * 220 / 7
  // A known card with offload: the bandwidth speed halved.
  hwfit::detail::set_gpu(DetectedGpu{"NVIDIA GeForce RTX 3060", "cuda", 4.0, false});
  EXPECT_DOUBLE_EQ(hwfit::score("x/M-7B", "M 7B", "t", 7, {}).speed_tps, 18.9);  // 0.5 * 360 / 5.25 * 0.55
}

TEST_F(Hwfit, UseCasesAndContext) {
  // Ids can match several groups, and the order decides: reasoning wins over instruct here, and
  // coding does on the next line.
  EXPECT_EQ(hwfit::use_case_of("x/deepseek-r1-distill-instruct"), "reasoning");
  EXPECT_EQ(hwfit::use_case_of("x/qwen-coder-instruct"), "coding");
  EXPECT_EQ(hwfit::use_case_of("x/gemma-2-9b-it"), "chat");
  EXPECT_EQ(hwfit::use_case_of("x/plain"), "general");

  hwfit::detail::set_gpu(std::nullopt);
  // Q6_K of 7B needs 6.559 GB at 8192 tokens and 6.329 at 4096: 6.4 GB of system memory places it at 4096.
  hwfit::detail::set_memory_bytes(9'142'857'143);
  auto half = hwfit::score("x/Code-7B", "Code 7B", "t", 7, {});
  EXPECT_EQ(half.use_case, "coding");
  EXPECT_EQ(half.context, 4096u);
  // context 70, memory 50 (r 0.99), speed 0.95*70/7 = 9.5 -> 23.75, quality 74
  EXPECT_NEAR(half.score, 0.15 * 70 + 0.15 * 50 + 0.2 * 23.75 + 0.5 * 74, 0.051);
  // 6.2 GB: only 2048 tokens fit (6.215).
  hwfit::detail::set_memory_bytes(8'878'571'429);
  auto quarter = hwfit::score("x/Code-7B", "Code 7B", "t", 7, {});
  EXPECT_EQ(quarter.context, 2048u);
  // Only the context part changes, from 70 to 30, which lowers the total by 0.15 * 40 = 6, to
  // 53.75.
  EXPECT_NEAR(quarter.score, 0.15 * 30 + 0.15 * 50 + 0.2 * 23.75 + 0.5 * 74, 0.051);
}

}  // namespace
