// Model discovery against a loopback hub, the two caches, search, and the Ollama-compatible server client.
#include "src/ai/models.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "src/core/config.hpp"
#include "src/core/lib.hpp"
#include "tests/fakes/models_fakes.hpp"
#include "tests/fakes/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using models::HfCandidate;

// Builds one hub listing object. The tags argument is inserted as ready-made JSON, while id and
// file names are put between quotes without escaping, so they must not contain quotes or
// backslashes.
std::string entry(const std::string& id, std::uint64_t downloads, const std::string& tags,
                  const std::vector<std::string>& files) {
  std::string s = "{\"id\":\"" + id + "\",\"downloads\":" + std::to_string(downloads) +
                  ",\"likes\":3,\"tags\":" + tags + ",\"private\":false,\"siblings\":[";
  for (std::size_t i = 0; i < files.size(); ++i)
    s += (i ? "," : "") + std::string("{\"rfilename\":\"") + files[i] + "\"}";
  return s + "]}";
}

const std::string GGUF = R"(["gguf","text-generation"])";

// One listing that walks every filter.
std::string listing_fixture(int fillers = 12) {
  // Ten of these fourteen rows must drop out. Pairs mark the limits: 999 downloads fails and 1000
  // passes, 120B passes and 121B fails. Other dropped rows repeat the first model under another
  // owner, carry the tag in upper case, have Coder, VISION or BASE in the name, show no size, or
  // offer no quantized .gguf file (q4_k_m.txt has the wrong extension). The last row shows that a
  // subfolder and an upper-case extension are accepted.
  std::vector<std::string> e = {
      entry("Qwen/Qwen2.5-7B-Instruct-GGUF", 5'000'000, GGUF,
            {"README.md", "qwen2.5-7b-instruct-q8_0.gguf", "qwen2.5-7b-instruct-q4_k_m.gguf"}),
      entry("lmstudio-community/Qwen2.5-7B-Instruct-GGUF", 4'000'000, GGUF,
            {"Qwen2.5-7B-Instruct-Q4_K_M.gguf"}),
      entry("unsloth/Llama-3.2-3B-Instruct-GGUF", 3'000'000, R"(["GGUF"])", {"a-Q4_K_M.gguf"}),
      entry("someone/Mistral-7B-Instruct-GGUF", 3'000'000, GGUF, {"a-Q4_K_M.gguf"}),
      entry("Qwen/Qwen2.5-Coder-7B-Instruct-GGUF", 2'000'000, GGUF, {"a-Q4_K_M.gguf"}),
      entry("google/Gemma-VISION-2B-gguf", 2'000'000, GGUF, {"a-Q4_K_M.gguf"}),
      entry("microsoft/Phi-3-BASE-4B-gguf", 2'000'000, GGUF, {"a-Q4_K_M.gguf"}),
      entry("google/gemma-2-2b-it-GGUF", 999, GGUF, {"a-Q4_K_M.gguf"}),
      entry("google/gemma-2-9b-it-GGUF", 1000, GGUF, {"gemma-2-9b-it-Q6_K.gguf"}),
      entry("meta-llama/Big-120B-GGUF", 1500, GGUF, {"big-Q2_K-00001-of-00002.gguf"}),
      entry("meta-llama/Huge-121B-GGUF", 1500, GGUF, {"huge-Q2_K.gguf"}),
      entry("meta-llama/NoSize-GGUF", 1500, GGUF, {"nosize-Q2_K.gguf"}),
      entry("ggml-org/F16only-3B-GGUF", 1500, GGUF, {"model-f16.gguf", "q4_k_m.txt"}),
      entry("ggml-org/Upper-3B-GGUF", 1500, GGUF, {"sub/Upper-3B-Q4_K_M.GGUF"}),
  };
  // Each filler has its own name and passes the filters. With the default 12 and the four rows
  // kept above, 16 qualify, two more than the result may hold.
  for (int i = 1; i <= fillers; ++i)
    e.push_back(
        entry("unsloth/Filler" + std::to_string(i) + "-1B-Instruct-GGUF", 1200, GGUF, {"f-Q4_K_M.gguf"}));
  std::string s = "[";
  for (std::size_t i = 0; i < e.size(); ++i) s += (i ? "," : "") + e[i];
  return s + "]";
}

class Models : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TICKVANE_ENDPOINT_HF_HUB", hub.base().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    // Without this, a list kept in memory by an earlier test would be served and this test's hub
    // never asked.
    models::detail::reset_cache();
    // Reads the member at each call, so a test moves time by adding to now. The lambda holds a
    // pointer to this fixture and must not outlive it.
    models::detail::set_clock([this] { return now; });
    // A fixed GPU and memory size keep the scores and fit levels independent of the machine that
    // runs the tests.
    hwfit::detail::set_gpu(hwfit::DetectedGpu{"Apple M2 Pro", "metal", 24.0, true});
    hwfit::detail::set_memory_bytes(34'359'738'368);
    config::detail::reset();
  }
  void TearDown() override {
    // Must happen before the fixture is destroyed, since the clock set in SetUp points into it.
    models::detail::set_clock({});
    ::unsetenv("TICKVANE_ENDPOINT_HF_HUB");
    hwfit::detail::reset_gpu();
    hwfit::detail::set_memory_bytes(std::nullopt);
    config::detail::reset();
  }
  // Must match the path the code builds under XDG_CACHE_HOME, because some tests write this file
  // themselves and expect it to be read.
  fs::path cache_file() const { return cache.path() / "tickvane" / "recommended.json"; }

  fakes::HubFake hub;
  fakes::TempDir cache;
  // Starts at a fixed point and moves only when a test adds to it, so cache ages are exact.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
};

TEST_F(Models, FilterChainOnOneListing) {
  hub.set_listing(listing_fixture());
  auto got = models::fetch_hf();
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::string> ids;
  for (const auto& c : *got) ids.push_back(c.id);
  // Survivors keep the order of the listing.
  std::vector<std::string> want = {"Qwen/Qwen2.5-7B-Instruct-GGUF", "google/gemma-2-9b-it-GGUF",
                                   "meta-llama/Big-120B-GGUF", "ggml-org/Upper-3B-GGUF"};
  for (int i = 1; i <= 10; ++i) want.push_back("unsloth/Filler" + std::to_string(i) + "-1B-Instruct-GGUF");
  EXPECT_EQ(ids, want);  // the 15th qualifying entry and later are ignored
  const HfCandidate& first = (*got)[0];
  EXPECT_EQ(first.label, "Qwen2.5 7B Instruct");
  // The arrow is spelled as UTF-8 bytes. The literal is split because a hex escape takes in all
  // hex digits that follow: joined, \x93 and 5 would be read as one escape.
  EXPECT_EQ(first.tag,
            "\xE2\x86\x93"
            "5.0M");
  EXPECT_EQ(first.params_b, 7);
  // Quants are in lower case and in the order of the files, so q8_0 precedes q4_k_m; README.md
  // adds none.
  EXPECT_EQ(first.quants, (std::vector<std::string>{"q8_0", "q4_k_m"}));
  EXPECT_EQ((*got)[1].tag,
            "\xE2\x86\x93"
            "1K");
  EXPECT_EQ((*got)[3].quants, std::vector<std::string>{"q4_k_m"});
  ASSERT_EQ(hub.targets().size(), 1u);
  EXPECT_EQ(hub.targets()[0],
            "/api/models?filter=gguf,text-generation&sort=downloads&direction=-1&limit=100&expand[]=siblings"
            "&expand[]=downloads&expand[]=tags");
}

TEST_F(Models, ListingErrors) {
  // A listing that decodes but leaves no model is an error, not an empty result.
  hub.set_listing("[]");
  EXPECT_EQ(models::fetch_hf().error().message, "no usable GGUF instruct models from HF");
  // A bad row is not skipped: a negative download count, or a missing id below, fails the decoding
  // of the whole listing. Skipping it would give the message above instead.
  hub.set_listing(R"([{"id":"a/b-7B","downloads":-1}])");
  EXPECT_EQ(models::fetch_hf().error().message, "error decoding response body");
  hub.set_listing(R"([{"downloads":5}])");
  EXPECT_EQ(models::fetch_hf().error().message, "error decoding response body");
}

TEST_F(Models, HumanizeAndCleanLabel) {
  // Halves round to the even neighbour: 1500 is 1.5 and 2500 is 2.5, and both become 2K. The unit
  // is chosen before rounding, so 999'999 is still counted in thousands and gives 1000K, not 1.0M.
  const std::vector<std::pair<std::uint64_t, std::string>> counts = {
      {0, "0"},     {532, "532"},       {999, "999"},        {1000, "1K"},         {1500, "2K"},
      {2500, "2K"}, {999'999, "1000K"}, {1'000'000, "1.0M"}, {12'345'678, "12.3M"}};
  for (const auto& [n, want] : counts) EXPECT_EQ(models::humanize(n), want) << n;
  EXPECT_EQ(models::clean_label("lmstudio-community/Meta-Llama-3.1-8B-Instruct-GGUF"),
            "Meta Llama 3.1 8B Instruct");
  // The suffix is removed when spelled -GGUF or -gguf; this mixed spelling stays, with its dash
  // turned into a space. The label starts after the last slash, as x/y/Tiny-gguf shows.
  EXPECT_EQ(models::clean_label("a/Meta-Llama-3.1-8B-Instruct-Gguf"), "Meta Llama 3.1 8B Instruct Gguf");
  EXPECT_EQ(models::clean_label("x/y/Tiny-gguf"), "Tiny");
  EXPECT_EQ(models::clean_label("no-slash-GGUF"), "no slash");
}

TEST_F(Models, RecommendedUsesMemoryCacheForThreeHours) {
  hub.set_listing(listing_fixture());
  auto first = models::recommended_models();
  EXPECT_EQ(hub.requests(), 1);
  ASSERT_EQ(first.models.size(), 14u);
  EXPECT_EQ(first.hw.backend, "metal");
  // One second short of three hours (10'800 s), so the list in memory still serves. The next
  // second reaches the limit exactly, and that already counts as expired.
  now += std::chrono::seconds(10'799);
  models::recommended_models();
  EXPECT_EQ(hub.requests(), 1);
  now += std::chrono::seconds(1);
  models::recommended_models();
  EXPECT_EQ(hub.requests(), 2);
  // Written whole, and no temporary file left beside it.
  auto disk = models::load_recommended();
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->size(), 14u);
  int files = 0;
  for (const auto& e : fs::directory_iterator(cache_file().parent_path())) {
    ++files;
    EXPECT_EQ(e.path().filename(), "recommended.json");
  }
  EXPECT_EQ(files, 1);
}

TEST_F(Models, HubDownFallsBackToDiskWithoutWriting) {
  std::vector<HfCandidate> saved = {{"qwen/Qwen2.5-7B-Instruct-GGUF", "Qwen2.5 7B Instruct", "t", 7, {}},
                                    {"x/Giant-70B", "Giant 70B", "t", 70, {"q4_k_m"}},
                                    {"x/Small-1B", "Small 1B", "t", 1, {}}};
  fakes::TempDir unused;
  fs::create_directories(cache_file().parent_path());
  // Kept to compare with the file afterwards, byte for byte.
  const std::string text = json::write(saved);
  { std::ofstream(cache_file()) << text; }
  // Read after the inner scope has closed the stream, since the final write would move the time.
  // It catches a rewrite with identical bytes, which comparing the text would miss.
  const auto mtime = fs::last_write_time(cache_file());
  hub.set_status(500);
  auto r = models::recommended_models();
  ASSERT_EQ(r.models.size(), 3u);
  // Rescored and sorted: fits by score, then the too-tight by size.
  EXPECT_TRUE(r.models[0].fits);
  EXPECT_TRUE(r.models[1].fits);
  EXPECT_GE(r.models[0].score, r.models[1].score);
  // Last because it does not fit the 24 GB set in SetUp: at 4 bits a weight, 70 billion weights
  // alone take 35 GB.
  EXPECT_EQ(r.models[2].id, "x/Giant-70B");
  EXPECT_EQ(r.models[2].fit_level, "too_tight");
  EXPECT_EQ(fakes::read_file(cache_file()), text);
  EXPECT_EQ(fs::last_write_time(cache_file()), mtime);
  // The memory cache was not filled from the disk: the next call asks the hub again.
  models::recommended_models();
  EXPECT_EQ(hub.requests(), 2);
}

TEST_F(Models, UnusableDiskCacheCountsAsAbsent) {
  hub.set_status(500);
  // With the hub down and no file on disk the call still returns the hardware data, just with no
  // models.
  auto r = models::recommended_models();
  EXPECT_TRUE(r.models.empty());
  // 34'359'738'368 bytes are 34.36 decimal GB, rounded to one place. The usable amount below is
  // the GPU's 24, not the system memory.
  EXPECT_DOUBLE_EQ(r.hw.ram_gb, 34.4);
  EXPECT_DOUBLE_EQ(r.hw.usable_gb, 24.0);
  fs::create_directories(cache_file().parent_path());
  // An empty list, an entry without params_b and text that is not JSON all end the same way: no
  // models and no error.
  for (std::string text : {"[]", R"([{"id":"a/b-7B","label":"b","tag":"t","quants":[]}])", "not json"}) {
    { std::ofstream(cache_file()) << text; }
    EXPECT_TRUE(models::recommended_models().models.empty()) << text;
  }
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this prefix.
  EXPECT_EQ(json::write(models::recommended_models()).rfind("{\"hw\":{\"ram_gb\":34.4,", 0), 0u);
}

TEST_F(Models, SortOrder) {
  auto fit = [](std::string id, bool fits, double score, double p) {
    hwfit::RecFit r;
    r.id = std::move(id);
    r.fits = fits;
    r.score = score;
    r.params_b = p;
    return r;
  };
  std::vector<hwfit::RecFit> list = {fit("t70", false, 0, 70), fit("a", true, 50, 7),
                                     fit("t13", false, 0, 13), fit("b", true, 80, 3),
                                     fit("c", true, 50, 1),    fit("t13b", false, 0, 13)};
  models::sort_recommended(list);
  std::vector<std::string> ids;
  for (const auto& r : list) ids.push_back(r.id);
  // Those that fit come first, by falling score, so b with 80 leads; a and c tie at 50 and stay in
  // input order. The rest follow by rising size, with t13 before t13b as given.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c", "t13", "t13b", "t70"}));
}

TEST_F(Models, Search) {
  // A blank query is answered without a request, as the count on the next line confirms.
  EXPECT_TRUE(models::search_models("   ")->empty());
  EXPECT_EQ(hub.requests(), 0);
  hub.set_search("[" + entry("a/plain", 900, R"(["text-generation"])", {}) + "," +
                 entry("b/small-gguf", 10, GGUF, {}) + "," + entry("c/big-gguf", 500, GGUF, {}) + "," +
                 entry("d/more", 900, "[]", {}) + "]");
  auto r = models::search_models(" a&b/\xC3\xA9");
  ASSERT_TRUE(r) << r.error().message;
  std::vector<std::string> ids;
  for (const auto& m : *r) ids.push_back(m.id);
  // Models tagged gguf lead even with fewer downloads: 500 and 10 come before the two with 900.
  // Among the tagged ones more downloads come first, and the tie at 900 keeps the hub's order.
  EXPECT_EQ(ids, (std::vector<std::string>{"c/big-gguf", "b/small-gguf", "a/plain", "d/more"}));
  EXPECT_EQ(json::write((*r)[0]), R"({"id":"c/big-gguf","downloads":500,"likes":3,"gguf":true})");
  ASSERT_EQ(hub.targets().size(), 1u);
  // The leading space is not trimmed from a query that has other text; it is sent as %20. The
  // ampersand and slash are escaped too, so they cannot end the parameter, and the accented letter
  // goes out as its two UTF-8 bytes.
  EXPECT_EQ(
      hub.targets()[0],
      "/api/"
      "models?search=%20a%26b%2F%C3%A9&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=25");
  hub.set_status(500);
  EXPECT_EQ(models::search_models("q").error().message,
            "HTTP status server error (500 Internal Server Error) for url (" + hub.base() +
                "/api/models?search=q&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=25)");
}

TEST_F(Models, OllamaBase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://localhost:11434/v1/chat/completions", "http://localhost:11434"},
      {"http://localhost:8767/v1/chat/completions", "http://localhost:8767"},
      {"https://api.openai.com/v1/chat/completions", "https://api.openai.com"},
      {"localhost:8080/v1", "http://localhost:11434"},
      {"http://", "http://"},
      {"http://user:pw@host:99?x=1/a", "http://user:pw@host:99?x=1"},
      {"http://host?q=x://y/z", "http://host?q=x"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(models::ollama_base_of(url), want) << url;
  config::set_llm("http://127.0.0.1:4321/v1/chat/completions", "");
  EXPECT_EQ(models::ollama_base(), "http://127.0.0.1:4321");
}

TEST_F(Models, OllamaAvailableAndPull) {
  fakes::OllamaFake ollama;
  // The Ollama address has no setting of its own here; it is derived from the chat URL, so this
  // line directs the calls below to the fake.
  config::set_llm(ollama.base() + "/v1/chat/completions", "");
  EXPECT_TRUE(models::ollama_available());
  ollama.set_tags_status(404);
  EXPECT_FALSE(models::ollama_available());
  EXPECT_EQ(ollama.paths()[0], "/api/tags");

  EXPECT_TRUE(models::pull_model("llama3:8b"));
  EXPECT_EQ(ollama.pull_bodies().back(), R"({"model":"llama3:8b","stream":false})");
  // Status 200 alone does not mean success: an error string in the body makes the pull fail with
  // that text.
  ollama.set_pull(200, R"({"error":"pull model manifest: file does not exist"})");
  EXPECT_EQ(models::pull_model("x").error().message,
            "Ollama pull failed: pull model manifest: file does not exist");
  // The status is judged before the body, so the message names the 404 and not "nope".
  ollama.set_pull(404, R"({"error":"nope"})");
  EXPECT_EQ(models::pull_model("x").error().message,
            "HTTP status client error (404 Not Found) for url (" + ollama.base() + "/api/pull)");
  // An error that is not a string is ignored, and so is a body that is not an object. Text that
  // does not parse as JSON still fails, as the last case shows.
  ollama.set_pull(200, R"({"error":5})");
  EXPECT_TRUE(models::pull_model("x"));
  ollama.set_pull(200, "[]");
  EXPECT_TRUE(models::pull_model("x"));
  ollama.set_pull(200, "not json");
  EXPECT_EQ(models::pull_model("x").error().message, "error decoding response body");

  // Relies on nothing listening on port 9 of loopback, so the connection is refused.
  config::set_llm("http://127.0.0.1:9/v1/chat/completions", "");
  EXPECT_FALSE(models::ollama_available());
  EXPECT_EQ(models::pull_model("x").error().message,
            "error sending request for url (http://127.0.0.1:9/api/pull)");
}

TEST_F(Models, CommandsThroughTheRegistry) {
  models::register_commands();
  hwfit::register_commands();
  EXPECT_EQ(lib::call("search_models", R"({"query":" "})"), lib::Answer("[]"));
  auto fit = lib::call("model_fit", R"({"model":""})");
  ASSERT_TRUE(fit);
  // An empty model name is not an error: the size is null and the answer still comes.
  EXPECT_EQ(fit->rfind("{\"params_b\":null,", 0), 0u);
  // With the hub failing and this test's cache directory empty, the command still succeeds and
  // carries an empty list.
  hub.set_status(500);
  auto rec = lib::call("recommended_models");
  ASSERT_TRUE(rec);
  EXPECT_NE(rec->find("\"models\":[]"), std::string::npos);
}

}  // namespace
