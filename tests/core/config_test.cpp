/*
 * Checks the settings getters and setters against three sources: values set at run time,
 * environment variables and built-in defaults. A fixture clears the variables, installs a fresh
 * in-memory keychain store and resets the settings around each of its tests, because these are
 * shared by the whole process. A test then sets variables or stores a record, loads the keychain
 * where it needs to, and reads back through the getters or looks at the stored JSON text. The
 * discovery tests open loopback sockets and swap in their own port list and clock, so that they
 * need no waiting. The last test runs outside the fixture against a real keyring and does its own
 * setup and removal.
 */
#include "src/core/config.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/keychain/keychain.hpp"

namespace {

// The variables cleared before and after each fixture test. A test that sets one not listed here
// would leak it into the tests that follow.
constexpr const char* VARS[] = {"POLYGON_API_KEY",      "DATABENTO_API_KEY",  "TICKVANE_LLM_KEY",
                                "TICKVANE_LLM_URL",     "TICKVANE_LLM_MODEL", "TICKVANE_KRONOS_URL",
                                "TICKVANE_BACKTEST_URL"};

// A listening TCP socket on 127.0.0.1 (port 0 picks a free one).
class Listener {
 public:
  // Failure is not thrown: a port that cannot be bound leaves fd_ at -1 and port_ at 0, so callers
  // that ask for a given port check ok() first.
  explicit Listener(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes incoming connections up to the backlog by itself, so a client's connect
    // succeeds although accept is never called here.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // With port 0 the number is chosen at bind and a still holds 0, so the socket has to be asked
    // for its real address before port_ can be set.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  // Setting fd_ to -1 lets a test close early and the destructor run later without closing the
  // descriptor number twice. port_ is kept, so port() still tells where the server was.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port with nothing listening on it.
std::uint16_t closed_port() {
  // The return value is read before l is destroyed, so the socket is already closed when the
  // caller gets the number.
  Listener l;
  return l.port();
}

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : VARS) ::unsetenv(v);
    // The fixture keeps a pointer to the same store it hands to the keychain, which lets tests
    // read its counters and switch its failures on and off.
    store_ = std::make_shared<keychain::MemoryStore>();
    keychain::set_store(store_);
    config::detail::reset();
  }
  void TearDown() override {
    for (const char* v : VARS) ::unsetenv(v);
    config::detail::reset();
  }
  // Reads the record straight from the store, past the config module. The two names must match the
  // ones that module writes under, here and in store().
  std::optional<std::string> stored() { return store_->peek("com.tickvane.desktop", "datakeys"); }
  void store(const std::string& secret) { (void)store_->set("com.tickvane.desktop", "datakeys", secret); }
  // A fixed chat URL, so the origin a key is bound to does not depend on what listens on this machine.
  static void at_local_server() { config::set_llm("http://localhost:8767/v1/chat/completions", ""); }

  std::shared_ptr<keychain::MemoryStore> store_;
};

// llm_url() is left out because with no value set it probes ports, and the answer would depend on
// what runs on the machine.
TEST_F(Config, DefaultsWhenNothingIsSet) {
  EXPECT_EQ(config::llm_model(), "hermes3");
  EXPECT_EQ(config::kronos_url(), "http://localhost:8766");
  EXPECT_EQ(config::backtest_url(), "http://localhost:8768");
  EXPECT_EQ(config::polygon_key(), std::nullopt);
  EXPECT_EQ(config::databento_key(), std::nullopt);
  EXPECT_EQ(config::llm_key(), std::nullopt);
  EXPECT_TRUE(config::ai_enabled());
}

// The variables are set after the fixture's reset and still take effect. They also stay set while
// the run-time values are read, which is what shows that the latter win.
TEST_F(Config, RunTimeValueWinsOverEnvironmentOverDefault) {
  ::setenv("TICKVANE_LLM_MODEL", "env-model", 1);
  ::setenv("TICKVANE_KRONOS_URL", "http://env:1", 1);
  ::setenv("TICKVANE_LLM_URL", "http://env-llm:2/v1/chat/completions", 1);
  ::setenv("POLYGON_API_KEY", "env-poly", 1);
  ::setenv("TICKVANE_BACKTEST_URL", "http://bt:3", 1);
  EXPECT_EQ(config::llm_model(), "env-model");
  EXPECT_EQ(config::kronos_url(), "http://env:1");
  EXPECT_EQ(config::llm_url(), "http://env-llm:2/v1/chat/completions");
  EXPECT_EQ(config::polygon_key(), "env-poly");
  EXPECT_EQ(config::backtest_url(), "http://bt:3");
  config::set_llm("http://run:9/v1/chat/completions", "run-model");
  config::set_kronos_url("https://run-k");
  config::set_polygon_key("run-poly");
  EXPECT_EQ(config::llm_model(), "run-model");
  EXPECT_EQ(config::kronos_url(), "https://run-k");
  EXPECT_EQ(config::llm_url(), "http://run:9/v1/chat/completions");
  EXPECT_EQ(config::polygon_key(), "run-poly");
}

TEST_F(Config, KeysAreTrimmedAndBlankMeansNone) {
  struct Case {
    const char* var;
    const char* value;
    std::optional<std::string> key;
    bool present;  // data_keys_present does not trim
  };
  // The DATABENTO_API_KEY literal is split because a hex escape takes in each hex digit that
  // follows: in "\xa0db-1" the d and b would become part of the escape. The bytes around db-1 are
  // not ASCII, so a trim that knows just ASCII blanks would fail this row.
  const Case cases[] = {
      {"POLYGON_API_KEY", "  pk \t", "pk", true},
      {"POLYGON_API_KEY", "   ", std::nullopt, true},
      {"POLYGON_API_KEY", "", std::nullopt, false},
      {"DATABENTO_API_KEY",
       "\xc2\xa0"
       "db-1\xe3\x80\x80",
       "db-1", true},
      {"TICKVANE_LLM_KEY", "\nsk-1\n", "sk-1", true},
      {"TICKVANE_LLM_KEY", "bad\xff", std::nullopt, false},  // not UTF-8: unset
  };
  for (const Case& c : cases) {
    // Each row sets one variable, so those of the row before are cleared, or their keys would
    // still count as present.
    for (const char* v : VARS) ::unsetenv(v);
    ::setenv(c.var, c.value, 1);
    std::string var = c.var;
    auto key = var == "POLYGON_API_KEY"     ? config::polygon_key()
               : var == "DATABENTO_API_KEY" ? config::databento_key()
                                            : config::llm_key();
    EXPECT_EQ(key, c.key) << c.var << "=" << c.value;
    auto present = config::data_keys_present();
    // data_keys_present() is indexed polygon 0, databento 1, llm 2. For the row with three blanks
    // the getter gives no key while present[0] is true, since the untrimmed text is not empty.
    int i = var == "POLYGON_API_KEY" ? 0 : var == "DATABENTO_API_KEY" ? 1 : 2;
    EXPECT_EQ(present[i], c.present) << c.var << "=" << c.value;
  }
}

TEST_F(Config, SetEmptyVariablesGiveTheEmptyTextForUrlsAndModel) {
  ::setenv("TICKVANE_LLM_URL", "", 1);
  ::setenv("TICKVANE_LLM_MODEL", "", 1);
  ::setenv("TICKVANE_KRONOS_URL", "", 1);
  ::setenv("TICKVANE_BACKTEST_URL", "", 1);
  // If an empty TICKVANE_LLM_URL were taken as unset, llm_url() would probe this port and the
  // round count would be 1 instead of 0.
  config::detail::set_probe_ports({closed_port()});
  EXPECT_EQ(config::llm_url(), "");
  EXPECT_EQ(config::detail::probe_rounds(), 0);  // no probe made
  EXPECT_EQ(config::llm_model(), "");
  EXPECT_EQ(config::kronos_url(), "");
  EXPECT_EQ(config::backtest_url(), "");
}

TEST_F(Config, UrlSettersAcceptOnlyAbsoluteHttpUrlsAndStoreThemAsGiven) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"http://localhost:8766", true},
      {"HTTPS://Example.com/x", true},
      {"http:example.com", true},
      {"localhost:8766", false},
      {"127.0.0.1:8766", false},
      {"ftp://x", false},
      {"ws://x", false},
      {"", false},
      {"http://", false},
      {"file:///etc", false},
      {"http://a b", false},
      {"http://x:99999", false},
  };
  for (const Case& c : cases) {
    // Without the reset a refused URL would leave the previous row's accepted one in place, and
    // the comparison with the default would fail.
    config::detail::reset();
    config::set_kronos_url(c.url);
    config::set_llm(c.url, "");
    if (c.accepted) {
      EXPECT_EQ(config::kronos_url(), c.url);
      EXPECT_EQ(config::llm_url(), c.url);
    } else {
      // llm_url() is not compared here, since after a refused URL it would fall through to port
      // discovery.
      EXPECT_EQ(config::kronos_url(), "http://localhost:8766") << c.url;
    }
  }
  config::detail::reset();
  // A refused URL leaves the earlier value standing; it does not clear it.
  config::set_kronos_url("http://first");
  config::set_kronos_url("nope");
  EXPECT_EQ(config::kronos_url(), "http://first");
}

TEST_F(Config, SetLlmChangesEachHalfIndependently) {
  ::setenv("TICKVANE_LLM_URL", "http://env", 1);
  // An empty argument to set_llm means "leave this half alone", so the URL still comes from the
  // environment afterwards.
  config::set_llm("", "only-model");
  EXPECT_EQ(config::llm_model(), "only-model");
  EXPECT_EQ(config::llm_url(), "http://env");
  config::set_llm("http://only-url", "");
  EXPECT_EQ(config::llm_url(), "http://only-url");
  EXPECT_EQ(config::llm_model(), "only-model");
  config::set_llm("http://u2", " spaced ");
  EXPECT_EQ(config::llm_model(), " spaced ");  // the model is stored as given
}

// The page's setter: an empty URL is the "local" choice and hands the endpoint back to discovery.
TEST_F(Config, EmptyUrlFromThePageReturnsToDiscovery) {
  Listener local;
  ASSERT_TRUE(local.ok());
  config::detail::set_probe_ports({local.port()});
  const std::string found = "http://localhost:" + std::to_string(local.port()) + "/v1/chat/completions";
  config::set_llm_config("https://api.openai.com/v1/chat/completions", "gpt-4o-mini");
  EXPECT_EQ(config::llm_url(), "https://api.openai.com/v1/chat/completions");
  // Here an empty URL drops the stored one, where set_llm would have kept it. The empty model
  // drops the stored name too, which brings back the default.
  config::set_llm_config("", "");
  EXPECT_EQ(config::llm_url(), found);
  EXPECT_EQ(config::llm_model(), "hermes3");  // the hosted model name does not follow to the local server
  config::set_llm_config("https://api.groq.com/openai/v1/chat/completions", "llama");
  config::set_llm_config("", "qwen");
  EXPECT_EQ(config::llm_url(), found);
  EXPECT_EQ(config::llm_model(), "qwen");
  ::setenv("TICKVANE_LLM_URL", "http://env-llm/v1/chat/completions", 1);
  // With the page's URL handed back, the environment comes before discovery again, although the
  // local server is still listening.
  EXPECT_EQ(config::llm_url(), "http://env-llm/v1/chat/completions");
  // The runtime's own call still changes only the model.
  config::set_llm("http://run/v1/chat/completions", "");
  config::set_llm("", "served");
  EXPECT_EQ(config::llm_url(), "http://run/v1/chat/completions");
}

// A key entered for one provider never goes to the one chosen after it, nor to a local server.
TEST_F(Config, ModelKeyIsBoundToTheHostItWasEnteredFor) {
  const std::string openai = "https://api.openai.com/v1/chat/completions";
  const std::string groq = "https://api.groq.com/openai/v1/chat/completions";
  config::set_llm(openai, "gpt-4o-mini");
  config::set_llm_key(" sk-openai ");
  EXPECT_EQ(config::llm_key_for(openai), "sk-openai");
  // The binding is to scheme, host and port, so another path on the same host gets the key as
  // well.
  EXPECT_EQ(config::llm_key_for("https://api.openai.com/v1/models"), "sk-openai");
  // The origin is written with its port even where the URL leaves it out, hence 443 for https.
  EXPECT_EQ(
      stored(),
      R"({"polygon":null,"databento":null,"llm":"sk-openai","llm_origin":"https://api.openai.com:443"})");
  config::set_llm(groq, "llama");
  EXPECT_EQ(config::llm_key_for(groq), std::nullopt);
  EXPECT_EQ(config::llm_key_for("http://localhost:8767/v1/chat/completions"), std::nullopt);
  EXPECT_EQ(config::llm_key_for("not a url"), std::nullopt);
  // There is one slot for the model key: entering a second one replaces the first and binds it to
  // the current URL, so the first provider now gets none.
  config::set_llm_key("gsk-groq");
  EXPECT_EQ(config::llm_key_for(groq), "gsk-groq");
  EXPECT_EQ(config::llm_key_for(openai), std::nullopt);

  // The binding survives a restart through the keychain record.
  config::detail::reset();
  config::load_keys_from_keychain();
  EXPECT_EQ(config::llm_key_for(groq), "gsk-groq");
  EXPECT_EQ(config::llm_key_for(openai), std::nullopt);
}

TEST_F(Config, KeychainKeyWithoutAHostGoesNowhereWhileTheEnvironmentKeyIsUnbound) {
  // The record has a key but no llm_origin. llm_key() still returns it, but with no origin to
  // compare, llm_key_for() matches no URL. A key from the environment is not held to an origin and
  // is given for the hosted URL.
  store(R"({"polygon":null,"databento":null,"llm":"sk-old"})");
  config::load_keys_from_keychain();
  EXPECT_EQ(config::llm_key(), "sk-old");
  EXPECT_EQ(config::llm_key_for("https://api.openai.com/v1/chat/completions"), std::nullopt);
  EXPECT_EQ(config::llm_key_for("http://localhost:8767/v1/chat/completions"), std::nullopt);
  config::detail::reset();
  ::setenv("TICKVANE_LLM_KEY", "sk-env", 1);
  EXPECT_EQ(config::llm_key_for("https://api.groq.com/openai/v1/chat/completions"), "sk-env");
}

TEST_F(Config, AiSwitchIsMemoryOnly) {
  config::set_ai_enabled(false);
  EXPECT_FALSE(config::ai_enabled());
  config::set_ai_enabled(true);
  EXPECT_TRUE(config::ai_enabled());
}

// --- discovery
// -----------------------------------------------------------------------------------------------

TEST_F(Config, DiscoveryFindsTheFirstListeningPortInOrder) {
  Listener a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::uint16_t none = closed_port();
  // The closed port shows that a failed probe moves on to the next. b stands before a although a
  // was opened first, so list order is what decides.
  config::detail::set_probe_ports({none, b.port(), a.port()});
  EXPECT_EQ(config::llm_url(), "http://localhost:" + std::to_string(b.port()) + "/v1/chat/completions");
}

// The real port list: a server on 1234 only (skipped when another process holds an earlier port or 1234).
TEST_F(Config, DiscoveryFindsAServerOnPort1234) {
  // Binding each earlier port and letting it go again at the end of the pass shows that no other
  // server would be found first. No port list is set in this test, so the built-in one is used.
  for (std::uint16_t p : {8767, 11434}) {
    Listener probe(p);
    if (!probe.ok()) GTEST_SKIP() << "port " << p << " is in use on this machine";
  }
  Listener server(1234);
  if (!server.ok()) GTEST_SKIP() << "port 1234 is in use on this machine";
  EXPECT_EQ(config::llm_url(), "http://localhost:1234/v1/chat/completions");
}

TEST_F(Config, DiscoveryResultIsReusedForSevenWholeSeconds) {
  auto t0 = std::chrono::steady_clock::now();
  auto now = t0;
  // The lambda reads now by reference, so assigning to now moves the clock and no test has to
  // sleep.
  config::detail::set_clock([&] { return now; });
  auto server = std::make_unique<Listener>();
  config::detail::set_probe_ports({server->port()});
  const std::string hit = "http://localhost:" + std::to_string(server->port()) + "/v1/chat/completions";
  EXPECT_EQ(config::llm_url(), hit);
  EXPECT_EQ(config::detail::probe_rounds(), 1);
  server->close();  // the cached answer stands even though the server is gone
  // The age is counted in whole seconds: 7999 ms counts as 7 and the answer is still used, while 8
  // s starts a second round.
  now = t0 + std::chrono::milliseconds(7999);
  EXPECT_EQ(config::llm_url(), hit);
  EXPECT_EQ(config::detail::probe_rounds(), 1);
  now = t0 + std::chrono::seconds(8);
  // The new round finds nothing, and a miss gives the URL on port 8767 even though that port is
  // not in the list that was probed.
  EXPECT_EQ(config::llm_url(), "http://localhost:8767/v1/chat/completions");
  EXPECT_EQ(config::detail::probe_rounds(), 2);
}

TEST_F(Config, AMissIsCachedLikeAHit) {
  auto t0 = std::chrono::steady_clock::now();
  auto now = t0;
  config::detail::set_clock([&] { return now; });
  config::detail::set_probe_ports({closed_port(), closed_port()});
  EXPECT_EQ(config::llm_url(), "http://localhost:8767/v1/chat/completions");
  Listener later;
  // The new list holds a live server that a fresh round would find. The unchanged answer and the
  // count of 1 show that the miss is still cached and that changing the list does not drop it.
  config::detail::set_probe_ports({later.port()});
  now = t0 + std::chrono::seconds(7);
  EXPECT_EQ(config::llm_url(), "http://localhost:8767/v1/chat/completions");
  EXPECT_EQ(config::detail::probe_rounds(), 1);
}

// --- key store
// -----------------------------------------------------------------------------------------------

TEST_F(Config, KeySetterTrimsAndWritesTheWholeRecord) {
  // The record is put in the store and not loaded, so the setter has to read it itself to carry
  // polygon and databento over into what it writes.
  store(R"({"polygon":"p-old","databento":"d-old","llm":null})");
  at_local_server();
  config::set_llm_key("  sk-new  ");
  EXPECT_EQ(config::llm_key(), "sk-new");
  EXPECT_EQ(stored(),
            R"({"polygon":"p-old","databento":"d-old","llm":"sk-new","llm_origin":"http://localhost:8767"})");
  config::set_polygon_key("p2");
  EXPECT_EQ(stored(),
            R"({"polygon":"p2","databento":"d-old","llm":"sk-new","llm_origin":"http://localhost:8767"})");
}

TEST_F(Config, BlankKeyTouchesNeitherMemoryNorKeychain) {
  config::set_llm_key(" \t ");
  EXPECT_EQ(config::llm_key(), std::nullopt);
  // Zero reads as well as zero writes: the blank check comes before the store is touched.
  EXPECT_EQ(store_->reads, 0);
  EXPECT_EQ(store_->writes, 0);
}

TEST_F(Config, FirstKeyCreatesTheEntry) {
  config::set_databento_key("db-1");
  // Absent keys are written as null and not left out, so the record has its four names from the
  // first write on.
  EXPECT_EQ(stored(), R"({"polygon":null,"databento":"db-1","llm":null,"llm_origin":null})");
}

TEST_F(Config, UnreadableRecordIsReplacedByOneHoldingTheNewKey) {
  // Four ways to be unreadable: not JSON, a name given twice, a value of the wrong type, and JSON
  // that is not an object. Nothing is rescued from them; for the doubled name neither "a" nor "b"
  // survives.
  for (const char* bad : {"not json", R"({"polygon":"a","polygon":"b"})", R"({"polygon":5})", "[]"}) {
    // Drops the key and the URL left by the previous row, which is why at_local_server() is called
    // again inside the loop.
    config::detail::reset();
    store(bad);
    config::load_keys_from_keychain();
    EXPECT_EQ(config::polygon_key(), std::nullopt) << bad;
    at_local_server();
    config::set_llm_key("k");
    EXPECT_EQ(stored(), R"({"polygon":null,"databento":null,"llm":"k","llm_origin":"http://localhost:8767"})")
        << bad;
  }
}

TEST_F(Config, UnavailableStoreKeepsTheStoredRecord) {
  store(R"({"polygon":"p","databento":"d","llm":"l"})");
  // Unlike a damaged record, one that cannot be reached may still be good. Writing now would
  // replace p, d and l with the new key alone, so the setter must leave the store as it is.
  store_->fail_reads = true;
  config::set_llm_key("new");
  EXPECT_EQ(config::llm_key(), "new");  // in effect for this run
  store_->fail_reads = false;
  EXPECT_EQ(stored(), R"({"polygon":"p","databento":"d","llm":"l"})");
}

TEST_F(Config, WriteFailureStillSetsTheKeyInMemory) {
  // Reads still work here, so it is the save alone that fails.
  store_->fail_writes = true;
  config::set_polygon_key("p");
  EXPECT_EQ(config::polygon_key(), "p");
}

TEST_F(Config, LoadFillsOnlyAbsentKeysAsStored) {
  store(R"({"llm":"  l  ","databento":"d","unknown":1})");
  config::set_polygon_key("front");  // set by the page before the load
  // Setting the polygon key has rewritten the record, so it is stored anew with a different
  // polygon value. Without that conflict the test could not show that the load passes over a key
  // already in memory.
  store(R"({"polygon":"kc-p","databento":"d","llm":"  l  "})");
  config::load_keys_from_keychain();
  EXPECT_EQ(config::polygon_key(), "front");
  EXPECT_EQ(config::databento_key(), "d");
  EXPECT_EQ(config::llm_key(), "l");  // stored untrimmed, the getter trims
  auto present = config::data_keys_present();
  EXPECT_TRUE(present[0] && present[1] && present[2]);
}

TEST_F(Config, StoredBlankKeyGivesNoneWithoutFallingBackToTheEnvironment) {
  ::setenv("POLYGON_API_KEY", "env", 1);
  // The blank value counts as a key that is set: it hides the environment's "env" and is then
  // trimmed to nothing.
  store(R"({"polygon":"   "})");
  config::load_keys_from_keychain();
  EXPECT_EQ(config::polygon_key(), std::nullopt);
}

// The real Secret Service (gnome-keyring in a private D-Bus session; see scripts/with-session).
TEST(ConfigSecretService, KeySetterRoundTripsThroughTheKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
  auto real = keychain::secret_service();
  // A trial write under a name of its own, so a missing or locked service skips the test before
  // the real entry is touched.
  if (!real->set("com.tickvane.desktop.probe", "probe", "x")) GTEST_SKIP() << "no unlocked Secret Service";
  (void)real->remove("com.tickvane.desktop.probe", "probe");
  keychain::set_store(real);
  // This is a plain TEST without the fixture, so variables, stored entry and settings are cleared
  // by hand.
  for (const char* v : VARS) ::unsetenv(v);
  (void)real->remove("com.tickvane.desktop", "datakeys");
  config::detail::reset();
  config::set_polygon_key("poly-live");
  // The URL comes before the model key, because the key is bound to the URL in force when it is
  // entered.
  config::set_llm("http://localhost:8767/v1/chat/completions", "");
  config::set_llm_key(" sk-live ");
  auto secret = real->get("com.tickvane.desktop", "datakeys");
  ASSERT_TRUE(secret) << secret.error().message;
  EXPECT_EQ(
      *secret,
      R"({"polygon":"poly-live","databento":null,"llm":"sk-live","llm_origin":"http://localhost:8767"})");
  config::detail::reset();
  // Shows that the reset emptied memory, so the values read after the load can have come from the
  // keyring alone.
  EXPECT_EQ(config::polygon_key(), std::nullopt);
  config::load_keys_from_keychain();
  EXPECT_EQ(config::polygon_key(), "poly-live");
  EXPECT_EQ(config::llm_key(), "sk-live");
  EXPECT_EQ(config::llm_key_for("http://localhost:8767/v1/chat/completions"), "sk-live");
  (void)real->remove("com.tickvane.desktop", "datakeys");
  config::detail::reset();
}

}  // namespace
