/*
 * Drives the Alpaca brokerage code through its commands and direct calls, then checks the answer
 * text, the keychain record, the requests that local fake servers received, the host's events and
 * dialogs, and the log. The Alpaca fixture puts in an in-memory keychain, points the REST endpoint
 * variables at fakes and installs a recording host before a test runs. AlpacaStreamTest adds a
 * fake stream server and shortened back-off waits. Keychain, host, environment variables and log
 * buffer are process-wide, so SetUp must replace or clear them, and TearDown stops the stream
 * before anything it uses goes away.
 */
#include "src/broker/alpaca.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/keychain/keychain.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/host.hpp"
#include "src/core/lib.hpp"
#include "src/market/databento.hpp"
#include "tests/fakes/alpaca_fake.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::AlpacaRest;

// Several tests spell these values out inside JSON literals, so a change here has to be made there
// too. TearDown searches the log for all four.
constexpr const char* PAPER_KEY = "PKPAPER123";
constexpr const char* PAPER_SECRET = "paper-secret-xyz";
constexpr const char* LIVE_KEY = "AKLIVE456";
constexpr const char* LIVE_SECRET = "live-secret-abc";

// What the shell host saw: events in order, and the confirmation dialogs with a scripted answer.
struct Host {
  // Guards events and dialogs, which the stream's thread and the test's thread may touch at the
  // same time.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<std::string, std::string>> dialogs;
  // Read without the lock, so a test sets it before the call that may open a dialog. True stands
  // for OK, false for Cancel.
  std::function<bool()> answer = [] { return true; };

  // Returns copies in order of arrival, so a test can compare them while the stream goes on adding
  // events.
  std::vector<std::string> payloads(std::string_view event) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& [e, p] : events)
      if (e == event) out.push_back(p);
    return out;
  }
  // Polls for up to 1000 rounds of 10 ms, about 10 s. n is the total since the test began, not the
  // number of new events: after one trade has been seen, waiting for the next one means n = 2.
  bool wait_for(std::string_view event, std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (payloads(event).size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

// The log sink can run on a stream thread while a test reads or clears the lines, so each access
// to LOG_LINES takes this lock.
std::mutex LOG_MU;
std::vector<std::string> LOG_LINES;

// Hands back a snapshot, so callers can loop over it without holding the lock and without the sink
// moving the vector under them.
std::vector<std::string> log_lines() {
  std::lock_guard lock(LOG_MU);
  return LOG_LINES;
}

// Counts lines that contain the text, not occurrences: a line holding it twice adds one. A short
// part such as "trade stream down" matches whatever level and reason stand around it.
std::size_t count_lines(std::string_view part) {
  std::size_t n = 0;
  for (auto& l : log_lines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

// Process-wide setup that GoogleTest runs once before the first test. Logging and command
// registration live here and not in the fixture, which runs again for each test.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    (void)logging::start({.dir = {}, .to_stdout = false});
    // The line arrives as a view, so it is copied into a string of its own before the call
    // returns.
    logging::set_webview_sink([](std::string_view line, logging::Level) {
      std::lock_guard lock(LOG_MU);
      LOG_LINES.emplace_back(line);
    });
    alpaca::register_commands();
  }
};
// Registers during static initialisation, before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here deletes it; the variable only gives the call a place to stand.
[[maybe_unused]] auto* const ENV = ::testing::AddGlobalTestEnvironment(new Env);

class Alpaca : public ::testing::Test {
 protected:
  // The new store and reset_credentials belong together: a good record is cached after its first
  // read, so without the reset a test would see the pair of the one before it and never read its
  // own store.
  void SetUp() override {
    mem = std::make_shared<keychain::MemoryStore>();
    keychain::set_store(mem);
    alpaca::testing::reset_credentials();
    alpaca::testing::set_now_unix(nullptr);
    alpaca::testing::set_stream_tuning({});
    // The last argument 1 overwrites the value left by the previous test, whose fakes are gone.
    // Paper, live and data each get their own server, which lets a test prove which one a request
    // went to.
    setenv("TICKVANE_ENDPOINT_ALPACA_PAPER", paper.base().c_str(), 1);
    setenv("TICKVANE_ENDPOINT_ALPACA_LIVE", live.base().c_str(), 1);
    setenv("TICKVANE_ENDPOINT_ALPACA_DATA", data.base().c_str(), 1);
    host = std::make_shared<Host>();
    // Both callbacks hold the Host by shared_ptr, so an event that comes in late from a stream
    // thread still finds a live object.
    shell::set_host({[h = host](std::string_view e, std::string p) {
                       std::lock_guard lock(h->mu);
                       h->events.emplace_back(std::string(e), std::move(p));
                     },
                     [h = host](std::string_view title, std::string_view text) {
                       {
                         // The lock covers only the recording and is released before answer()
                         // runs. An answer may call back into the brokerage code, and an event
                         // emitted from there would need the same mutex.
                         std::lock_guard lock(h->mu);
                         h->dialogs.emplace_back(std::string(title), std::string(text));
                       }
                       return h->answer();
                     }});
    // Cleared last, so lines written during the setup above do not count in the test.
    std::lock_guard lock(LOG_MU);
    LOG_LINES.clear();
  }
  void TearDown() override {
    // Comes first so that no stream thread is left to emit into a host that is being replaced or
    // to talk to a fake that is being destroyed.
    alpaca::stop_stream();
    shell::set_host({});
    // No log line ever carries a key or a secret.
    for (auto& line : log_lines())
      for (const char* s : {PAPER_KEY, PAPER_SECRET, LIVE_KEY, LIVE_SECRET})
        EXPECT_EQ(line.find(s), std::string::npos) << line;
  }

  void paper_pair() { alpaca::store(PAPER_KEY, PAPER_SECRET, true); }
  void live_pair() { alpaca::store(LIVE_KEY, LIVE_SECRET, false); }
  std::string stored() { return mem->peek("com.tickvane.desktop", "alpaca").value_or("<none>"); }
  // Sums the three REST fakes, so 0 proves that nothing was sent to the paper, live or data
  // address. Stream connections are not in it.
  std::size_t requests() { return paper.count() + live.count() + data.count(); }

  std::shared_ptr<keychain::MemoryStore> mem;
  std::shared_ptr<Host> host;
  AlpacaRest paper, live, data;
};

lib::Answer call(std::string_view name, std::string_view args = "{}") {
  return lib::call(name, args);
}

// ---------------------------------------------------------------------------------------------------------------
// Credentials and mode

// Every launch without brokerage keys asks many times; an absent entry is no fault, so it is said once, not
// warned.
TEST_F(Alpaca, FreshInstallReadsTheKeychainEachTimeAndSaysTheAbsentEntryOnce) {
  EXPECT_EQ(call("alpaca_status"),
            lib::Answer(R"({"paper_connected":false,"live_connected":false,"paper_mode":false})"));
  EXPECT_EQ(call("alpaca_connected"), lib::Answer("false"));
  for (int i = 0; i < 15; ++i) EXPECT_FALSE(alpaca::is_connected());
  // One read for alpaca_status, one for alpaca_connected and 15 for the loop make 17: an absent
  // entry is not cached, so a pair stored later can be found.
  EXPECT_EQ(mem->reads, 17);
  EXPECT_EQ(count_lines("[alpaca][WARN]"), 0u);
  EXPECT_EQ(count_lines("[alpaca][INFO] load: keychain read failed: no entry in the credential store"), 1u);
  // A pair stored later is still found, and a store that then cannot answer is a warning every time.
  (void)mem->set("com.tickvane.desktop", "alpaca",
                 R"({"paper":{"key":"k","secret":"s"},"live":null,"paper_mode":true})");
  EXPECT_TRUE(alpaca::is_connected());
  // The pair just found is held in memory; without this reset the failing store would not be asked
  // and is_connected would stay true.
  alpaca::testing::reset_credentials();
  mem->fail_reads = true;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(alpaca::is_connected());
  // Three calls give three warnings, whereas the absent entry above was logged once for 17 reads.
  EXPECT_EQ(count_lines("[alpaca][WARN] load: keychain read failed: credential store unavailable"), 3u);
}

TEST_F(Alpaca, StoringPairsSwitchesModeAndKeepsTheOtherSlot) {
  host->answer = [] { return true; };
  ASSERT_EQ(call("set_alpaca_creds", R"({"key":"AKLIVE456","secret":"live-secret-abc","paper":false})"),
            lib::Answer("null"));
  // The dialog belongs to the command. alpaca::store, which the fixture's helpers use, asks
  // nothing.
  ASSERT_EQ(host->dialogs.size(), 1u);
  EXPECT_EQ(host->dialogs[0].first, "Confirm live account");
  EXPECT_EQ(host->dialogs[0].second, "Connect a LIVE Alpaca account? Orders placed on it use real money.");
  EXPECT_EQ(stored(),
            R"({"paper":null,"live":{"key":"AKLIVE456","secret":"live-secret-abc"},"paper_mode":false})");

  ASSERT_EQ(call("set_alpaca_creds", R"({"key":"PKPAPER123","secret":"paper-secret-xyz","paper":true})"),
            lib::Answer("null"));
  EXPECT_EQ(host->dialogs.size(), 1u);  // no dialog for a paper pair
  EXPECT_EQ(
      stored(),
      R"({"paper":{"key":"PKPAPER123","secret":"paper-secret-xyz"},"live":{"key":"AKLIVE456","secret":"live-secret-abc"},"paper_mode":true})");
  EXPECT_EQ(call("alpaca_status"),
            lib::Answer(R"({"paper_connected":true,"live_connected":true,"paper_mode":true})"));

  // Replacing a filled slot.
  ASSERT_EQ(call("set_alpaca_creds", R"({"key":"PK2","secret":"s2","paper":true})"), lib::Answer("null"));
  EXPECT_EQ(alpaca::load().paper, (alpaca::Pair{"PK2", "s2"}));

  // Live again with OK: live mode, the paper pair kept.
  ASSERT_EQ(call("set_alpaca_creds", R"({"key":"AK3","secret":"s3","paper":false})"), lib::Answer("null"));
  auto s = alpaca::load();
  // The mode follows the pair stored last: live sets it to false, paper to true, and this second
  // live pair to false again, while the slot not named keeps its content.
  EXPECT_FALSE(s.paper_mode);
  EXPECT_EQ(s.paper, (alpaca::Pair{"PK2", "s2"}));
  EXPECT_EQ(s.live, (alpaca::Pair{"AK3", "s3"}));
}

TEST_F(Alpaca, DecliningTheLiveAccountStoresNothingAndSaysSo) {
  paper_pair();
  host->answer = [] { return false; };
  EXPECT_EQ(
      call("set_alpaca_creds", R"({"key":"AKLIVE456","secret":"live-secret-abc","paper":false})"),
      lib::Answer(std::unexpected("The live account was not connected: the confirmation was declined.")));
  // The question was asked once and its answer came before any write, so the paper pair and the
  // paper mode are as they were.
  EXPECT_EQ(host->dialogs.size(), 1u);
  EXPECT_EQ(call("alpaca_status"),
            lib::Answer(R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"));
}

TEST_F(Alpaca, AKeychainThatRefusesTheWriteFailsTheConnectAndKeepsThePairInForce) {
  paper_pair();
  mem->fail_writes = true;
  auto got = call("set_alpaca_creds", R"({"key":"PK2","secret":"s2","paper":true})");
  ASSERT_FALSE(got.has_value());
  // rfind with position 0 compares only at the start, so 0 means the text begins with this
  // sentence. What follows it is the store's own reason and is left open.
  EXPECT_EQ(got.error().rfind("The Alpaca keys could not be saved to the keychain: ", 0), 0u) << got.error();
  // The message is shown to the user, so it must not repeat the secret that failed to save.
  EXPECT_EQ(got.error().find("s2"), std::string::npos);
  EXPECT_EQ(alpaca::load().paper, (alpaca::Pair{PAPER_KEY, PAPER_SECRET}));
  host->answer = [] { return true; };
  // The live path gets past its dialog with OK and then fails on the same write, so the mode must
  // not have moved to live either.
  EXPECT_FALSE(call("set_alpaca_creds", R"({"key":"AK3","secret":"s3","paper":false})").has_value());
  EXPECT_EQ(call("alpaca_status"),
            lib::Answer(R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"));
}

TEST_F(Alpaca, ModeSwitchNeedsThatModesPair) {
  paper_pair();
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":false})"),
            lib::Answer(std::unexpected("No live keys stored.")));
  // A refused switch leaves the mode as it was; it does not move to a mode whose slot is empty.
  EXPECT_TRUE(alpaca::load().paper_mode);
  live_pair();
  // Taken after both pairs are stored, so the two set_mode calls below account for the whole
  // difference.
  int writes = mem->writes;
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":true})"), lib::Answer("null"));
  EXPECT_TRUE(alpaca::load().paper_mode);
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":true})"), lib::Answer("null"));
  EXPECT_EQ(mem->writes, writes + 2);  // written even when the mode was already set

  // Drops the cached record, so the text put into the store behind the code's back is the one that
  // gets read.
  alpaca::testing::reset_credentials();
  (void)mem->set("com.tickvane.desktop", "alpaca",
                 R"({"paper":null,"live":{"key":"a","secret":"b"},"paper_mode":false})");
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":true})"),
            lib::Answer(std::unexpected("No paper keys stored.")));
  // 38 is the length of the expected prefix. The check stops in the middle of the command name and
  // leaves the rest of the argument error open.
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":"yes"})").error().substr(0, 38),
            "invalid args `paper` for command `alpa");
}

TEST_F(Alpaca, DisconnectForgetsAndNeverReadsAgain) {
  paper_pair();
  live_pair();
  EXPECT_EQ(call("alpaca_disconnect"), lib::Answer("null"));
  EXPECT_EQ(stored(), "<none>");
  EXPECT_EQ(count_lines("[alpaca][INFO] clear: forgetting stored creds"), 1u);
  // Another process writing the entry meanwhile is ignored until restart.
  (void)mem->set("com.tickvane.desktop", "alpaca",
                 R"({"paper":{"key":"x","secret":"y"},"live":null,"paper_mode":true})");
  // After a disconnect the empty state is kept in memory as an answer, unlike a missing entry,
  // which is looked up again each time. The unchanged count shows that the foreign record was not
  // even read.
  int reads = mem->reads;
  EXPECT_EQ(call("alpaca_status"),
            lib::Answer(R"({"paper_connected":false,"live_connected":false,"paper_mode":false})"));
  EXPECT_EQ(mem->reads, reads);
}

TEST_F(Alpaca, FailedDeleteIsReportedButStillDisconnects) {
  paper_pair();
  // The flag makes deletes fail as well as writes. The record may then survive in the store, but
  // this process treats the account as disconnected.
  mem->fail_writes = true;
  EXPECT_EQ(call("alpaca_disconnect"), lib::Answer("null"));
  EXPECT_EQ(count_lines("[alpaca][WARN] clear: keychain delete failed: credential store unavailable"), 1u);
  EXPECT_EQ(call("alpaca_connected"), lib::Answer("false"));
}

TEST_F(Alpaca, UnreadableRecordsCountAsEmptyAndAreReadAgain) {
  for (const char* text : {R"({"paper":{"key":"k","secret":"s"},"live":null})",
                           R"({"paper":{"key":"k"},"live":null,"paper_mode":true})",
                           R"({"paper":null,"paper":null,"live":null,"paper_mode":true})", "not json"}) {
    // Each text needs a fresh start. In turn they lack paper_mode, lack a secret, name paper
    // twice, and are no JSON; any one of these rejects the whole record.
    alpaca::testing::reset_credentials();
    (void)mem->set("com.tickvane.desktop", "alpaca", text);
    {
      // Empties the log for each text, so the count of 2 below belongs to the two calls made with
      // this one.
      std::lock_guard lock(LOG_MU);
      LOG_LINES.clear();
    }
    int reads = mem->reads;
    EXPECT_FALSE(alpaca::is_connected()) << text;
    EXPECT_FALSE(alpaca::is_connected()) << text;
    // Two calls cost two reads: a record that does not parse is not cached, so one repaired from
    // outside is picked up without a restart.
    EXPECT_EQ(mem->reads, reads + 2) << text;
    EXPECT_EQ(
        count_lines("[alpaca][WARN] load: stored credential did not parse (older format?); reconnect to fix"),
        2u);
  }
  // Storing new credentials overwrites the unreadable record.
  paper_pair();
  EXPECT_EQ(stored(),
            R"({"paper":{"key":"PKPAPER123","secret":"paper-secret-xyz"},"live":null,"paper_mode":true})");
}

TEST_F(Alpaca, GoodRecordIsReadOnceAndLogged) {
  (void)mem->set("com.tickvane.desktop", "alpaca",
                 R"({"extra":[1,2],"paper":{"key":"k","secret":"s","x":1},"live":null,"paper_mode":true})");
  EXPECT_TRUE(alpaca::is_connected());
  EXPECT_TRUE(alpaca::is_connected());
  // Unknown fields such as "extra" and "x" do not spoil the record. Once parsed it is cached, so
  // the second call costs no read and logs no second line.
  EXPECT_EQ(mem->reads, 1);
  EXPECT_EQ(count_lines("[alpaca][INFO] load: read keychain (paper=true live=false)"), 1u);
}

TEST_F(Alpaca, EmptyStringsCountAsConnected) {
  EXPECT_EQ(call("set_alpaca_creds", R"({"key":"","secret":"","paper":true})"), lib::Answer("null"));
  // Being connected depends on a pair being present, not on what it contains; empty strings fill
  // the slot.
  EXPECT_EQ(call("alpaca_connected"), lib::Answer("true"));
}

TEST_F(Alpaca, LivePairInPaperModeIsConnectedButNotActive) {
  (void)mem->set("com.tickvane.desktop", "alpaca",
                 R"({"paper":null,"live":{"key":"a","secret":"b"},"paper_mode":true})");
  // is_connected accepts a pair in either slot, but a request needs the one of the current mode.
  // Here that is the paper slot, which is empty, so each call fails before anything is sent.
  EXPECT_TRUE(alpaca::is_connected());
  for (const char* cmd : {"alpaca_account", "alpaca_positions", "alpaca_orders"})
    EXPECT_EQ(call(cmd), lib::Answer(std::unexpected("No Alpaca account connected."))) << cmd;
  EXPECT_EQ(call("alpaca_quote", R"({"symbol":"AAPL"})"),
            lib::Answer(std::unexpected("No Alpaca account connected.")));
  EXPECT_EQ(alpaca::bars("AAPL").error().message, "No Alpaca account connected.");
  EXPECT_EQ(alpaca::latest_bar("AAPL").error().message, "No Alpaca account connected.");
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Alpaca, FailedKeychainWriteStillWorksFromMemory) {
  mem->fail_writes = true;
  // Direct storing keeps the pair in memory when the write fails. The set_alpaca_creds command is
  // stricter: it reports the same failure and leaves the old pair in force.
  paper_pair();
  EXPECT_EQ(count_lines("[alpaca][WARN] keychain write failed: credential store unavailable"), 1u);
  EXPECT_TRUE(alpaca::load().paper_mode);
  EXPECT_TRUE(call("alpaca_account").has_value());
}

TEST_F(Alpaca, FailedKeychainReadIsLoggedWithTheStoresText) {
  mem->fail_reads = true;
  EXPECT_FALSE(alpaca::is_connected());
  EXPECT_EQ(count_lines("[alpaca][WARN] load: keychain read failed: credential store unavailable"), 1u);
}

// A locked or busy store must not turn a new pair into a record that has lost the other one.
TEST_F(Alpaca, APairGivenWhileTheStoreCannotBeReadIsKeptForTheSessionOnly) {
  live_pair();
  alpaca::testing::reset_credentials();  // the next start
  const std::string before = stored();
  const int writes = mem->writes;
  mem->fail_reads = true;
  // The stored record cannot be read, so the code does not know about the live pair. Writing now
  // would replace the entry with one whose live slot is null; the paper pair therefore stays in
  // memory.
  paper_pair();
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(mem->writes, writes);
  EXPECT_EQ(count_lines("[alpaca][WARN] keychain unavailable; the keys are kept for this session only"), 1u);
  auto s = alpaca::load();
  ASSERT_TRUE(s.paper);
  EXPECT_EQ(s.paper->key, PAPER_KEY);
  EXPECT_TRUE(s.paper_mode);
  EXPECT_TRUE(call("alpaca_account").has_value());
  // A mode change follows the same rule: it succeeds for the session and leaves the stored record
  // alone.
  ASSERT_TRUE(alpaca::set_mode(true));  // still nothing written
  EXPECT_EQ(stored(), before);

  // Once the store answers again, the next change writes this session's pair beside the stored one.
  mem->fail_reads = false;
  alpaca::store("PKNEW", "SKNEW", true);
  // The record is parsed straight from the store to show the merge: the live slot comes from the
  // old entry and the paper slot holds PKNEW, which took the place of the session's first pair.
  auto both = json::read<alpaca::Store>(stored());
  ASSERT_TRUE(both);
  ASSERT_TRUE(both->live && both->paper);
  EXPECT_EQ(both->live->key, LIVE_KEY);
  EXPECT_EQ(both->paper->key, "PKNEW");
}

TEST_F(Alpaca, ConcurrentChangesKeepBothPairs) {
  std::thread a([&] { paper_pair(); });
  std::thread b([&] { live_pair(); });
  a.join();
  b.join();
  auto s = alpaca::load();
  // Each store call changes one slot of a shared record, so reading and writing back must not
  // interleave, or one pair would be lost. The mode is left unchecked because it depends on which
  // thread came last.
  EXPECT_TRUE(s.paper && s.live);
}

TEST_F(Alpaca, KeysWithControlCharactersAreRefused) {
  // A carriage return and line feed in the key, a newline in the secret, and DEL (0x7f). The key
  // and secret become header values, where a line break would start a new header.
  for (const char* args :
       {R"({"key":"PK\r\nX-Evil: 1","secret":"s","paper":true})",
        R"({"key":"PK","secret":"s\n","paper":false})", R"({"key":"PK\u007f","secret":"s","paper":true})"}) {
    EXPECT_EQ(call("set_alpaca_creds", args),
              lib::Answer(std::unexpected("The Alpaca key and secret must not contain control characters.")));
  }
  // The check comes before the live question and before the store, so a refused pair leaves no
  // trace.
  EXPECT_TRUE(host->dialogs.empty());
  EXPECT_FALSE(alpaca::is_connected());
  // A record stored before (or by another program) never reaches a request header.
  alpaca::store("PK\r\nX-Evil: 1", "s", true);
  auto r = call("alpaca_account");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("control character"), std::string::npos);
  EXPECT_EQ(requests(), 0u);
  // A tab is allowed.
  alpaca::store("PK\tX", "s", true);
  EXPECT_TRUE(call("alpaca_account").has_value());
}

TEST_F(Alpaca, SecretServiceRoundTrip) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "no D-Bus session (run under dbus-run-session)";
  auto real = keychain::secret_service();
  keychain::set_store(real);
  alpaca::clear();
  auto probe = real->get("com.tickvane.desktop", "alpaca");
  if (!probe) GTEST_SKIP() << "Secret Service unavailable: " << probe.error().message;
  paper_pair();
  live_pair();
  // Drops the pairs held in memory, so load has to fetch them from the real service; without it
  // the test would pass even if nothing had been written.
  alpaca::testing::reset_credentials();
  auto s = alpaca::load();
  EXPECT_EQ(s.paper, (alpaca::Pair{PAPER_KEY, PAPER_SECRET}));
  EXPECT_EQ(s.live, (alpaca::Pair{LIVE_KEY, LIVE_SECRET}));
  // The live pair was stored last, so the mode that comes back from the service is live.
  EXPECT_FALSE(s.paper_mode);
  alpaca::clear();
  alpaca::testing::reset_credentials();
  EXPECT_FALSE(alpaca::is_connected());
}

// ---------------------------------------------------------------------------------------------------------------
// REST reads

TEST_F(Alpaca, AccountUsesThePairAndBaseOfTheMode) {
  paper_pair();
  EXPECT_EQ(
      call("alpaca_account"),
      lib::Answer(
          R"({"status":"ACTIVE","currency":"USD","equity":100123.25,"cash":100000.0,"buying_power":200000.5,"paper":true})"));
  ASSERT_EQ(paper.count(), 1u);
  auto r = paper.received()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/v2/account");
  EXPECT_EQ(r.header("APCA-API-KEY-ID"), PAPER_KEY);
  EXPECT_EQ(r.header("APCA-API-SECRET-KEY"), PAPER_SECRET);

  live_pair();
  auto a = call("alpaca_account");
  ASSERT_TRUE(a.has_value());
  EXPECT_NE(a->find(R"("paper":false)"), std::string::npos);
  ASSERT_EQ(live.count(), 1u);
  EXPECT_EQ(live.received()[0].header("APCA-API-KEY-ID"), LIVE_KEY);
  EXPECT_EQ(live.received()[0].header("APCA-API-SECRET-KEY"), LIVE_SECRET);
  // Still the one request from the first half: the live call did not touch the paper server.
  EXPECT_EQ(paper.count(), 1u);
}

TEST_F(Alpaca, PositionsAndOrdersMapping) {
  paper_pair();
  EXPECT_EQ(
      call("alpaca_positions"),
      lib::Answer(
          R"([{"symbol":"AAPL","qty":10.0,"side":"long","avg_entry":150.5,"current_price":160.0,"market_value":1600.0,"unrealized_pl":95.0,"unrealized_plpc":0.0123}])"));
  paper.reply(
      "GET", "/v2/orders",
      {200,
       R"([{"id":"a","symbol":"AAPL","side":"buy","qty":"5","type":"limit","status":"new","filled_qty":"1","limit_price":"12.5"},)"
       R"({"id":"b","symbol":"X","side":"sell","qty":"1","type":"market","status":"new","filled_qty":"0","limit_price":null},)"
       R"({"id":"c","limit_price":""},{"id":"d"}])"});
  // limit_price has four forms: "12.5" becomes 12.5, null stays null, an empty string becomes 0.0
  // and a missing field becomes null. Other missing fields become empty text or 0.0, and the
  // broker's "type" is passed on as "order_type".
  EXPECT_EQ(
      call("alpaca_orders"),
      lib::Answer(
          R"([{"id":"a","symbol":"AAPL","side":"buy","qty":5.0,"order_type":"limit","status":"new","filled_qty":1.0,"limit_price":12.5,"live":false},)"
          R"({"id":"b","symbol":"X","side":"sell","qty":1.0,"order_type":"market","status":"new","filled_qty":0.0,"limit_price":null,"live":false},)"
          R"({"id":"c","symbol":"","side":"","qty":0.0,"order_type":"","status":"","filled_qty":0.0,"limit_price":0.0,"live":false},)"
          R"({"id":"d","symbol":"","side":"","qty":0.0,"order_type":"","status":"","filled_qty":0.0,"limit_price":null,"live":false}])"));
  EXPECT_EQ(paper.received().back().target, "/v2/orders?status=open&limit=500");

  live_pair();
  auto live_orders = call("alpaca_orders");
  ASSERT_TRUE(live_orders.has_value());
  // The "live" flag does not come from the broker's answer but from the mode the request was made
  // in, so after live_pair no order may carry false.
  EXPECT_EQ(live_orders->find(R"("live":false)"), std::string::npos);
  EXPECT_NE(live_orders->find(R"("live":true)"), std::string::npos);
  EXPECT_EQ(call("alpaca_positions", "{}").has_value(), true);
}

TEST_F(Alpaca, EmptyAccountAnswer) {
  paper_pair();
  // An object without fields is a valid account: the currency falls back to USD and the amounts to
  // 0.0. Absent numbers are not logged as unparseable.
  paper.reply("GET", "/v2/account", {200, "{}"});
  EXPECT_EQ(call("alpaca_account"),
            lib::Answer(
                R"({"status":"","currency":"USD","equity":0.0,"cash":0.0,"buying_power":0.0,"paper":true})"));
  EXPECT_EQ(count_lines("unparseable number"), 0u);
  paper.reply("GET", "/v2/positions", {200, "[]"});
  EXPECT_EQ(call("alpaca_positions"), lib::Answer("[]"));
}

TEST_F(Alpaca, BrokerRefusalsBecomeOneMessage) {
  paper_pair();
  std::string html = "<html>" + std::string(2000, 'x') + "</html>";
  // Each é takes two bytes, so this is 200 characters in 400 bytes. The cut is made at 160
  // characters, which is 320 bytes here; cutting at 160 bytes would leave only 80 characters.
  std::string multibyte;
  for (int i = 0; i < 200; ++i) multibyte += "\xC3\xA9";  // é
  // A JSON object with a non-empty "message" string supplies the text. Otherwise the body itself
  // is used, cut to 160 characters and with bad UTF-8 replaced, and an empty body gives the status
  // line. "Wash trade" in either letter case wins over all of these, even in a plain body of 211
  // characters.
  struct Case {
    AlpacaRest::Reply reply;
    std::string message;
  } cases[] = {
      {AlpacaRest::error(403, 40310000, "insufficient buying power"), "insufficient buying power"},
      {AlpacaRest::wash_trade(), "You have an open order on this symbol. Cancel it first."},
      {AlpacaRest::error(403, 1, "Potential WASH TRADE detected"),
       "You have an open order on this symbol. Cancel it first."},
      {{404, "", ""}, "Alpaca returned 404 Not Found"},
      {{599, "", ""}, "Alpaca returned 599 <unknown status code>"},
      {{500, html, "text/html"}, html.substr(0, 160)},
      {{500, multibyte, "text/plain"}, multibyte.substr(0, 320)},
      {{429, R"({"code":42910000,"message":42})", "application/json"}, R"({"code":42910000,"message":42})"},
      {{422, R"({"message":""})", "application/json"}, R"({"message":""})"},
      {{400, "[\"message\"]", "application/json"}, "[\"message\"]"},
      {{401, "bad \xFF byte", "text/plain"}, "bad \xEF\xBF\xBD byte"},
      {{403, "wash trade " + std::string(200, 'y'), "text/plain"},
       "You have an open order on this symbol. Cancel it first."},
  };
  for (auto& c : cases) {
    paper.reply("GET", "/v2/account", c.reply);
    EXPECT_EQ(call("alpaca_account"), lib::Answer(std::unexpected(c.message)))
        << c.reply.status << " " << c.reply.body;
  }
}

TEST_F(Alpaca, BodiesThatAreNotTheRecordFailToDecode) {
  paper_pair();
  const std::string bad = "error decoding response body";
  // Amounts must be JSON strings, so a bare 100 fails the whole answer. The next two bodies fail
  // because a field appears twice and because the text is no JSON.
  paper.reply("GET", "/v2/account", {200, R"({"buying_power":100})"});
  EXPECT_EQ(call("alpaca_account"), lib::Answer(std::unexpected(bad)));
  paper.reply("GET", "/v2/account", {200, R"({"cash":"1","cash":"2"})"});
  EXPECT_EQ(call("alpaca_account"), lib::Answer(std::unexpected(bad)));
  paper.reply("GET", "/v2/account", {200, "<html>"});
  EXPECT_EQ(call("alpaca_account"), lib::Answer(std::unexpected(bad)));
  // A position needs its symbol, and the answer must be an array. The symbol alone is enough, as
  // the third body shows, with the other fields at 0.0 or empty.
  paper.reply("GET", "/v2/positions", {200, R"([{"qty":"1","side":"long"}])"});
  EXPECT_EQ(call("alpaca_positions"), lib::Answer(std::unexpected(bad)));
  paper.reply("GET", "/v2/positions", {200, R"({"symbol":"AAPL"})"});
  EXPECT_EQ(call("alpaca_positions"), lib::Answer(std::unexpected(bad)));
  paper.reply("GET", "/v2/positions", {200, R"([{"symbol":"AAPL"}])"});
  EXPECT_EQ(
      call("alpaca_positions"),
      lib::Answer(
          R"([{"symbol":"AAPL","qty":0.0,"side":"","avg_entry":0.0,"current_price":0.0,"market_value":0.0,"unrealized_pl":0.0,"unrealized_plpc":0.0}])"));
  // A null quantity is an error although a missing one counts as 0. The limit price accepts null
  // but not a bare number such as 5.
  paper.reply("GET", "/v2/orders", {200, R"([{"id":"a","qty":null}])"});
  EXPECT_EQ(call("alpaca_orders"), lib::Answer(std::unexpected(bad)));
  paper.reply("GET", "/v2/orders", {200, R"([{"id":"a","limit_price":5}])"});
  EXPECT_EQ(call("alpaca_orders"), lib::Answer(std::unexpected(bad)));
}

TEST_F(Alpaca, LenientNumbers) {
  // The whole text has to be a number, so a space, a comma or a trailing "e" gives 0 and one
  // warning. The empty string gives 0 silently. "1e999" is too large for a double and becomes
  // infinity without a warning.
  struct Case {
    const char* text;
    double value;
    bool warns;
  } cases[] = {{"", 0, false},
               {"12.5", 12.5, false},
               {".5", 0.5, false},
               {"5.", 5, false},
               {"1e3", 1000, false},
               {"-2E-2", -0.02, false},
               {"+1.5", 1.5, false},
               {"-inf", -INFINITY, false},
               {"Infinity", INFINITY, false},
               {"1e999", INFINITY, false},
               {"n/a", 0, true},
               {" 1", 0, true},
               {"1 ", 0, true},
               {".", 0, true},
               {"1e", 0, true},
               {"0x10", 0, true},
               {"nan(1)", 0, true},
               {"1,5", 0, true}};
  for (auto& c : cases) {
    {
      std::lock_guard lock(LOG_MU);
      LOG_LINES.clear();
    }
    EXPECT_EQ(alpaca::num(c.text), c.value) << c.text;
    EXPECT_EQ(count_lines("unparseable number from Alpaca"), c.warns ? 1u : 0u) << c.text;
  }
  {
    std::lock_guard lock(LOG_MU);
    LOG_LINES.clear();
  }
  // NaN is unequal to itself, so it cannot stand in the table above, which compares with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(alpaca::num("NaN")));
  EXPECT_EQ(count_lines("unparseable number from Alpaca"), 0u);

  {
    std::lock_guard lock(LOG_MU);
    LOG_LINES.clear();
  }
  alpaca::num("n/a");
  alpaca::num("a\"b\\c\n");
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[alpaca][WARN] unparseable number from Alpaca: \"n/a\" — using 0"),
            std::string::npos);
  // Quotes, backslashes and the newline are escaped in the log, so text from the broker cannot
  // break one entry into two lines.
  EXPECT_NE(lines[1].find("unparseable number from Alpaca: \"a\\\"b\\\\c\\n\" — using 0"), std::string::npos)
      << lines[1];

  paper_pair();
  paper.reply("GET", "/v2/account", {200, R"({"equity":"NaN","cash":"n/a","buying_power":""})"});
  // JSON has no NaN, so the equity comes out as null. "n/a" and the empty string both come out as
  // 0.0, and the account as a whole is still answered.
  EXPECT_EQ(
      call("alpaca_account"),
      lib::Answer(
          R"({"status":"","currency":"USD","equity":null,"cash":0.0,"buying_power":0.0,"paper":true})"));
}

TEST_F(Alpaca, TransportFailureNamesTheUrl) {
  int port;
  {
    // Starts a fake only to learn a free port and destroys it at the end of the block, so
    // connections to that port are refused. The last colon is searched for because the scheme has
    // one too.
    AlpacaRest gone;
    port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
  }
  setenv("TICKVANE_ENDPOINT_ALPACA_PAPER", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  paper_pair();
  auto r = call("alpaca_account");
  ASSERT_FALSE(r.has_value());
  // The request URL is named in full, with the path added to the base. Neither the key nor the
  // secret is part of it.
  EXPECT_EQ(r.error(),
            "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/v2/account)");
}

// ---------------------------------------------------------------------------------------------------------------
// Orders

TEST_F(Alpaca, OrderTicketIsCheckedBeforeAnything) {
  // With the live pair in force a ticket that passed the checks would open a dialog, so the empty
  // dialog list at the end shows that the checks come first.
  live_pair();
  // The order of the checks is fixed: side, order type, quantity, limit price. "hold" with type
  // "stop" reports the side, and a quantity of -1 with no limit price reports the quantity.
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"symbol":"AAPL","side":"BUY","qty":1,"orderType":"market","tif":"day"})", "invalid side"},
      {R"({"symbol":"AAPL","side":"hold","qty":1,"orderType":"stop","tif":"day"})", "invalid side"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"stop","tif":"day"})", "invalid order type"},
      {R"({"symbol":"AAPL","side":"buy","qty":0,"orderType":"market","tif":"day"})", "invalid quantity"},
      {R"({"symbol":"AAPL","side":"sell","qty":-1,"orderType":"limit","tif":"day"})", "invalid quantity"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","limitPrice":null,"tif":"day"})",
       "invalid limit price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","tif":"day"})", "invalid limit price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","limitPrice":0,"tif":"day"})",
       "invalid limit price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","limitPrice":-2.5,"tif":"day"})",
       "invalid limit price"},
  };
  for (auto& c : cases)
    EXPECT_EQ(call("alpaca_place_order", c.args), lib::Answer(std::unexpected(c.error))) << c.args;
  // JSON cannot express NaN or infinity, so these values go to the function directly. A plain "qty
  // <= 0" test would let both through.
  EXPECT_EQ(alpaca::place_order_command("A", "buy", NAN, "market", std::nullopt, "day").error().message,
            "invalid quantity");
  EXPECT_EQ(alpaca::place_order_command("A", "buy", INFINITY, "market", std::nullopt, "day").error().message,
            "invalid quantity");
  EXPECT_EQ(alpaca::place_order_command("A", "buy", 1, "limit", INFINITY, "day").error().message,
            "invalid limit price");
  EXPECT_TRUE(host->dialogs.empty());
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Alpaca, OrderBodyAndNumberText) {
  paper_pair();
  // Quantity and price go out as decimal strings, and the keys are in alphabetical order. A limit
  // price given with a market order is still sent, and the time in force passes through unchanged,
  // even "whenever".
  struct Case {
    const char* args;
    const char* body;
  } cases[] = {
      {R"({"symbol":"AAPL","side":"buy","qty":10,"orderType":"market","tif":"day"})",
       R"({"qty":"10","side":"buy","symbol":"AAPL","time_in_force":"day","type":"market"})"},
      {R"({"symbol":"BRK.B","side":"sell","qty":0.5,"orderType":"limit","limitPrice":412.25,"tif":"gtc"})",
       R"({"limit_price":"412.25","qty":"0.5","side":"sell","symbol":"BRK.B","time_in_force":"gtc","type":"limit"})"},
      {R"({"symbol":"X","side":"buy","qty":1e-7,"orderType":"market","limitPrice":5,"tif":"whenever"})",
       R"({"limit_price":"5","qty":"0.0000001","side":"buy","symbol":"X","time_in_force":"whenever","type":"market"})"},
  };
  for (auto& c : cases) {
    auto r = call("alpaca_place_order", c.args);
    ASSERT_TRUE(r.has_value()) << r.error();
    // The last request received is the one just made, since the calls run one after another.
    auto got = paper.received().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/v2/orders");
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("APCA-API-SECRET-KEY"), PAPER_SECRET);
  }
  EXPECT_TRUE(host->dialogs.empty());
  EXPECT_EQ(
      call("alpaca_place_order",
           R"({"symbol":"AAPL","side":"buy","qty":10,"orderType":"market","tif":"day"})"),
      lib::Answer(
          R"({"id":"o-new","symbol":"AAPL","side":"buy","qty":10.0,"order_type":"market","status":"accepted","filled_qty":0.0,"limit_price":null,"live":false})"));
  // Numbers are written in plain decimals without an exponent or padding: 0.1 stays "0.1", and
  // 1e21 becomes a 1 with 21 zeros.
  EXPECT_EQ(alpaca::number_text(123456789.125), "123456789.125");
  EXPECT_EQ(alpaca::number_text(0.1), "0.1");
  EXPECT_EQ(alpaca::number_text(1e21), "1000000000000000000000");
}

TEST_F(Alpaca, LiveOrderNeedsConfirmation) {
  paper_pair();
  live_pair();
  const char* ticket = R"({"symbol":"AAPL","side":"buy","qty":10,"orderType":"market","tif":"day"})";
  host->answer = [] { return false; };
  EXPECT_EQ(call("alpaca_place_order", ticket), lib::Answer(std::unexpected("Live order cancelled")));
  ASSERT_EQ(host->dialogs.size(), 1u);
  EXPECT_EQ(host->dialogs[0].first, "Confirm live order");
  EXPECT_EQ(host->dialogs[0].second, "Place a LIVE buy order: 10 AAPL. This uses real money.");
  // The declined order never left the program; the refusal is not a cancel sent after it.
  EXPECT_EQ(requests(), 0u);

  // The user switches to paper while the dialog is open; the confirmed order still goes to the live account.
  host->answer = [] {
    // Runs inside the order command, while the question is open. The account is chosen before the
    // dialog, so the user gets the account the dialog named even though the mode has changed by
    // the time the request is sent.
    EXPECT_TRUE(alpaca::set_mode(true).has_value());
    return true;
  };
  auto r = call("alpaca_place_order", ticket);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_NE(r->find(R"("live":true)"), std::string::npos);
  ASSERT_EQ(live.count(), 1u);
  EXPECT_EQ(live.received()[0].header("APCA-API-KEY-ID"), LIVE_KEY);
  EXPECT_EQ(paper.count(), 0u);
  // The switch made during the dialog still holds for whatever comes next; the order neither undid
  // nor used it.
  EXPECT_TRUE(alpaca::load().paper_mode);
}

TEST_F(Alpaca, OrderWithoutAccountShowsNoDialog) {
  EXPECT_EQ(call("alpaca_place_order",
                 R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"market","tif":"day"})"),
            lib::Answer(std::unexpected("No Alpaca account connected.")));
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"x"})"),
            lib::Answer(std::unexpected("No Alpaca account connected.")));
  EXPECT_EQ(call("alpaca_close_position", R"({"symbol":"x"})"),
            lib::Answer(std::unexpected("No Alpaca account connected.")));
  // A missing account is reported before any question, so the user is never asked to confirm
  // something that cannot be sent.
  EXPECT_TRUE(host->dialogs.empty());
  EXPECT_EQ(requests(), 0u);
}

TEST_F(Alpaca, BrokerRefusesAnOrder) {
  paper_pair();
  paper.reply("POST", "/v2/orders", AlpacaRest::wash_trade());
  EXPECT_EQ(call("alpaca_place_order",
                 R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"market","tif":"day"})"),
            lib::Answer(std::unexpected("You have an open order on this symbol. Cancel it first.")));
  paper.reply("POST", "/v2/orders", AlpacaRest::error(422, 42210000, "invalid time_in_force"));
  EXPECT_EQ(
      call("alpaca_place_order", R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"market","tif":"x"})"),
      lib::Answer(std::unexpected("invalid time_in_force")));
  // A 200 status is not enough: the body has to be an order record, and an empty array is reported
  // as a decoding error.
  paper.reply("POST", "/v2/orders", {200, "[]"});
  EXPECT_EQ(call("alpaca_place_order",
                 R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"market","tif":"day"})"),
            lib::Answer(std::unexpected("error decoding response body")));
}

TEST_F(Alpaca, CancelAndCloseEncodeTheirArgument) {
  paper_pair();
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"a/b"})"), lib::Answer("null"));
  EXPECT_EQ(paper.received().back().method, "DELETE");
  // The slash becomes %2F, so the id stays one path segment. Left as it is, "a/b" would address a
  // different resource.
  EXPECT_EQ(paper.received().back().target, "/v2/orders/a%2Fb");
  EXPECT_EQ(call("alpaca_close_position", R"({"symbol":"BRK.B"})"), lib::Answer("null"));
  EXPECT_EQ(paper.received().back().target, "/v2/positions/BRK.B");
  EXPECT_EQ(call("alpaca_close_position", R"({"symbol":"A?b c#é"})"), lib::Answer("null"));
  // Encoding works on UTF-8 bytes: é is the two bytes C3 A9 and gives %C3%A9, the space gives %20,
  // and "?" and "#" can no longer start a query or a fragment.
  EXPECT_EQ(paper.received().back().target, "/v2/positions/A%3Fb%20c%23%C3%A9");
  // A successful delete is not decoded, so a body that is no JSON still counts as success.
  paper.reply("DELETE", "/v2/orders/x", {200, "not json at all"});
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"x"})"), lib::Answer("null"));
  paper.reply("DELETE", "/v2/orders/y", AlpacaRest::error(422, 42210000, "order is not cancelable"));
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"y"})"),
            lib::Answer(std::unexpected("order is not cancelable")));
  live_pair();
  EXPECT_EQ(call("alpaca_close_position", R"({"symbol":"AAPL"})"), lib::Answer("null"));
  EXPECT_EQ(live.received().back().target, "/v2/positions/AAPL");
}

TEST_F(Alpaca, CancelAndCloseNeverAddressTheWholeCollection) {
  live_pair();
  const auto before = live.received().size();
  // An empty name would leave "/v2/positions/", the address of all positions. Dots pass through
  // percent-encoding unchanged, and "." and ".." are path steps that can be resolved to the
  // collection or above it, so all three are refused by name.
  for (const char* bad : {"", ".", ".."}) {
    // Doubled braces are literal ones in fmt, so an empty name gives {"symbol":""}.
    EXPECT_EQ(call("alpaca_close_position", fmt::format(R"({{"symbol":"{}"}})", bad)),
              lib::Answer(std::unexpected("invalid symbol")))
        << bad;
    EXPECT_EQ(call("alpaca_cancel_order", fmt::format(R"({{"id":"{}"}})", bad)),
              lib::Answer(std::unexpected("invalid order id")))
        << bad;
  }
  EXPECT_EQ(live.received().size(), before);
}

// ---------------------------------------------------------------------------------------------------------------
// Quotes

TEST_F(Alpaca, QuoteFromTheSnapshot) {
  paper_pair();
  // The symbol goes through in lower case as typed. A change of 20.0 at 25 percent means a
  // previous close of 80 and a day's close of 100, so the change is measured from the daily bar
  // and not from the last trade of 101.
  EXPECT_EQ(call("alpaca_quote", R"({"symbol":"aapl"})"),
            lib::Answer(
                R"({"symbol":"aapl","last":101.0,"bid":100.9,"ask":101.1,"change":20.0,"change_pct":25.0})"));
  ASSERT_EQ(data.count(), 1u);
  EXPECT_EQ(data.received()[0].target, "/v2/stocks/aapl/snapshot?feed=iex");
  EXPECT_EQ(data.received()[0].header("APCA-API-KEY-ID"), PAPER_KEY);

  // A last price of 0 falls back to the daily close, as in the first row. The change is daily
  // close minus previous close, with a missing bar counted as 0: with a previous close of 50 that
  // is 0 - 50 = -50, or -100 percent. A previous close that is 0 or missing leaves both at 0,
  // which avoids dividing by zero.
  struct Case {
    const char* body;
    double last, bid, ask, change, change_pct;
  } cases[] = {
      {R"({"latestTrade":{"p":0},"dailyBar":{"c":99.5}})", 99.5, 0, 0, 0, 0},
      {R"({})", 0, 0, 0, 0, 0},
      {R"({"latestTrade":null,"latestQuote":null,"dailyBar":null,"prevDailyBar":null})", 0, 0, 0, 0, 0},
      {R"({"latestTrade":{"p":10},"dailyBar":{"c":12},"prevDailyBar":{"c":0}})", 10, 0, 0, 0, 0},
      {R"({"latestTrade":{"p":10},"prevDailyBar":{"c":50}})", 10, 0, 0, -50, -100},
      {R"({"latestQuote":{"bp":1},"dailyBar":{},"extra":{"deep":[1]}})", 0, 1, 0, 0, 0},
  };
  for (auto& c : cases) {
    data.reply("GET", "/v2/stocks/X/snapshot", {200, c.body});
    auto q = alpaca::snapshot("X");
    ASSERT_TRUE(q.has_value()) << c.body;
    EXPECT_EQ(q->last, c.last) << c.body;
    EXPECT_EQ(q->bid, c.bid) << c.body;
    EXPECT_EQ(q->ask, c.ask) << c.body;
    EXPECT_EQ(q->change, c.change) << c.body;
    EXPECT_EQ(q->change_pct, c.change_pct) << c.body;
  }
  // A whole section may be null or missing, but a field inside it must be a number when it is
  // there. Null, a string, a number in place of a section, or an array at the top fails the
  // answer.
  for (const char* bad :
       {R"({"latestTrade":{"p":null}})", R"({"latestTrade":{"p":"1"}})", R"({"dailyBar":5})", "[]"}) {
    data.reply("GET", "/v2/stocks/X/snapshot", {200, bad});
    EXPECT_EQ(alpaca::snapshot("X").error().message, "error decoding response body") << bad;
  }
  data.reply("GET", "/v2/stocks/NOPE/snapshot", AlpacaRest::error(404, 40410000, "symbol not found: NOPE"));
  EXPECT_EQ(call("alpaca_quote", R"({"symbol":"NOPE"})"),
            lib::Answer(std::unexpected("symbol not found: NOPE")));

  (void)alpaca::snapshot("A/B?");
  EXPECT_EQ(data.received().back().target, "/v2/stocks/A%2FB%3F/snapshot?feed=iex");
  (void)alpaca::snapshot("BRK.B");
  EXPECT_EQ(data.received().back().target, "/v2/stocks/BRK.B/snapshot?feed=iex");
}

// ---------------------------------------------------------------------------------------------------------------
// Stock bars

std::int64_t fixed_now() {
  return 1773489600;
}  // 2026-03-14T12:00:00Z

TEST_F(Alpaca, BarsRequestAndMapping) {
  paper_pair();
  // Fixes the clock, because the start date in the request is worked out from the current day.
  alpaca::testing::set_now_unix(fixed_now);
  auto bars = alpaca::bars("AAPL");
  ASSERT_TRUE(bars.has_value()) << bars.error().message;
  ASSERT_EQ(bars->size(), 2u);
  EXPECT_EQ((*bars)[0], (databento::Candle{1709303400, 100, 101, 99.5, 100.5, 1200}));
  // One minute is 60 seconds: 1709303400 + 60 = 1709303460.
  EXPECT_EQ((*bars)[1].time, 1709303460);
  // The start is seven days before the fixed day: 14 March gives 7 March. Ascending order puts the
  // oldest bar first.
  EXPECT_EQ(data.received().back().target,
            "/v2/stocks/AAPL/bars?timeframe=1Min&start=2026-03-07&limit=10000&feed=iex&sort=asc");
  EXPECT_EQ(data.received().back().header("APCA-API-SECRET-KEY"), PAPER_SECRET);

  auto latest = alpaca::latest_bar("BRK.B");
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->time, 1709303400);
  // Descending order with a limit of 1 makes the single bar returned the newest one. No start date
  // is needed.
  EXPECT_EQ(data.received().back().target, "/v2/stocks/BRK.B/bars?timeframe=1Min&limit=1&feed=iex&sort=desc");
  (void)alpaca::bars("A/B");
  EXPECT_EQ(data.received().back().target.substr(0, 20), "/v2/stocks/A%2FB/bar");
}

TEST_F(Alpaca, BarsAnswers) {
  paper_pair();
  // A bar that lacks a price or has a wrong type fails the whole answer. A time that is text but
  // no valid timestamp drops only its own bar, so the two-bar row yields 1.
  struct Case {
    const char* body;
    int count;  // -1: decode error
  } cases[] = {
      {R"({"bars":[],"symbol":"X","next_page_token":null})", 0},
      {R"({"bars":null,"symbol":"X","next_page_token":null})", 0},  // the broker's answer for an empty range
      {R"({"symbol":"X"})", 0},
      {R"({"bars":{}})", -1},
      {R"({"bars":[{"t":"2024-03-01T14:30:00Z","h":1,"l":1,"c":1}]})", -1},
      {R"({"bars":[{"t":"2024-03-01T14:30:00Z","o":"1","h":1,"l":1,"c":1}]})", -1},
      {R"({"bars":[{"t":5,"o":1,"h":1,"l":1,"c":1}]})", -1},
      {R"({"bars":[{"t":"2024-03-01T14:30:00.5Z","o":1,"h":2,"l":0.5,"c":1.5},{"t":"yesterday","o":1,"h":1,"l":1,"c":1}]})",
       1},
      {"nope", -1},
  };
  for (auto& c : cases) {
    data.reply("GET", "/v2/stocks/X/bars", {200, c.body});
    auto r = alpaca::bars("X");
    if (c.count < 0) {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_EQ(r.error().message, "error decoding response body");
    } else {
      ASSERT_TRUE(r.has_value()) << c.body;
      EXPECT_EQ(static_cast<int>(r->size()), c.count) << c.body;
    }
  }
  data.reply("GET", "/v2/stocks/X/bars",
             {200, R"({"bars":[{"t":"2024-03-01T14:30:00.5Z","o":1,"h":2,"l":0.5,"c":1.5}]})"});
  // The half second is cut off, and a bar without a volume gets 0.
  EXPECT_EQ(alpaca::bars("X")->at(0), (databento::Candle{1709303400, 1, 2, 0.5, 1.5, 0}));

  data.reply("GET", "/v2/stocks/X/bars", {200, R"({"bars":[]})"});
  EXPECT_EQ(alpaca::latest_bar("X").error().message, "no recent bar");
  data.reply("GET", "/v2/stocks/X/bars", {200, R"({"bars":null})"});
  EXPECT_EQ(alpaca::latest_bar("X").error().message, "no recent bar");
  // Month 13 makes the time unreadable, so the only bar is dropped and there is none to return.
  data.reply("GET", "/v2/stocks/X/bars",
             {200, R"({"bars":[{"t":"2024-13-01T00:00:00Z","o":1,"h":1,"l":1,"c":1}]})"});
  EXPECT_FALSE(alpaca::latest_bar("X").has_value());
  data.reply("GET", "/v2/stocks/X/bars", AlpacaRest::error(403, 40310000, "forbidden"));
  EXPECT_EQ(alpaca::bars("X").error().message, "forbidden");
}

TEST(AlpacaTime, StartDateAndRfc3339) {
  // Only the calendar day in UTC counts: the first and the last second of 14 March, 86399 seconds
  // apart, both give 7 March. The two rows after them step back over the end of February, with 28
  // days in 2026 and 29 in 2024.
  EXPECT_EQ(alpaca::detail::bars_start_date(1773446400), "2026-03-07");          // 2026-03-14T00:00:00Z
  EXPECT_EQ(alpaca::detail::bars_start_date(1773446400 + 86399), "2026-03-07");  // 23:59:59
  EXPECT_EQ(alpaca::detail::bars_start_date(1772496000), "2026-02-24");          // 2026-03-03
  EXPECT_EQ(alpaca::detail::bars_start_date(1709251200), "2024-02-23");          // 2024-03-01 (leap year)
  // The offset is subtracted to reach UTC: 15:30 at -05:00 is 20:30, six hours after 14:30, so
  // 1709303400 + 21600 = 1709325000. Fractions are cut off, and a zone is required. A second
  // before 1970 is validly -1, so failure has to be an empty optional.
  struct Case {
    const char* text;
    std::optional<std::int64_t> unix;
  } cases[] = {
      {"2024-03-01T14:30:00Z", 1709303400},
      {"2024-03-01T14:30:00.5Z", 1709303400},
      {"2024-03-01T14:30:00.123456789Z", 1709303400},
      {"2024-03-01T15:30:00.999-05:00", 1709325000},
      {"2024-03-01T15:30:00+01:30", 1709301600},
      {"2024-03-01t14:30:00z", 1709303400},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-03-01T14:30:00", std::nullopt},
      {"2024-03-01 14:30", std::nullopt},
      {"2024-03-01T24:00:00Z", std::nullopt},
      {"2024-03-01T14:30:00.Z", std::nullopt},
      {"2024-03-01T14:30:00Zjunk", std::nullopt},
      {"2024-03-01T14:30:00+0500", std::nullopt},
      {"2024-01-02T20:00:00+05:30", 1'704'205'800},
      {"2024-01-02T09:30:00-05:00", 1'704'205'800},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-03-01 14:30:00Z", 1709303400},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(alpaca::detail::parse_rfc3339(c.text), c.unix) << c.text;
}

TEST(AlpacaPct, EncodesEveryByteButUnreserved) {
  // Letters, digits and the four marks "-", ".", "_" and "~" stay as they are; other bytes become
  // a percent sign and two upper-case hex digits.
  EXPECT_EQ(alpaca::pct("BRK.B-x_y~z09"), "BRK.B-x_y~z09");
  EXPECT_EQ(alpaca::pct("a/b?c#d%e f:g"), "a%2Fb%3Fc%23d%25e%20f%3Ag");
  EXPECT_EQ(alpaca::pct("\xC3\xA9"), "%C3%A9");
}

// ---------------------------------------------------------------------------------------------------------------
// Stream: frame handling, throttle, keys, back-off

struct Clock {
  // Moved forward by hand, so the 40 ms throttle can be tested without sleeping.
  alpaca::detail::Steady t{};
  // The returned function holds a pointer to this object and reads t at each call, so the Clock
  // must outlive it and later changes to t are seen.
  std::function<alpaca::detail::Steady()> fn() {
    return [this] { return t; };
  }
};

TEST(AlpacaFrames, TradesChecksAndThrottle) {
  Clock clock;
  std::optional<alpaca::detail::Steady> last;
  std::vector<alpaca::TradeTick> out;
  auto emit = [&](const alpaca::TradeTick& t) { out.push_back(t); };
  // last is passed by reference and carries the time of the last emitted trade from frame to
  // frame. An empty result means that the session goes on; a string is the reason to end it.
  auto frame = [&](const std::string& text) {
    return alpaca::detail::handle_frame(text, last, clock.fn(), emit);
  };

  // Dropped trades never touch the throttle.
  for (const char* bad :
       {R"([{"T":"t","S":"AAPL","p":0,"t":"2024-03-01T14:30:00Z"}])",
        R"([{"T":"t","S":"AAPL","p":-1,"t":"2024-03-01T14:30:00Z"}])",
        R"([{"T":"t","S":"AAPL","p":"101","t":"2024-03-01T14:30:00Z"}])",
        R"([{"T":"t","p":101,"t":"2024-03-01T14:30:00Z"}])",
        R"([{"T":"t","S":"","p":101,"t":"2024-03-01T14:30:00Z"}])",
        R"([{"T":"t","S":5,"p":101,"t":"2024-03-01T14:30:00Z"}])",
        R"([{"T":"t","S":"AAPL","p":101,"t":"yesterday"}])", R"([{"T":"t","S":"AAPL","p":101}])",
        R"([{"S":"AAPL","p":101,"t":"2024-03-01T14:30:00Z"}])",
        R"([{"T":5,"S":"AAPL","p":101,"t":"2024-03-01T14:30:00Z"}])",
        R"([{"T":"q","S":"AAPL","bp":101,"t":"2024-03-01T14:30:00Z"}])",
        R"({"T":"t","S":"AAPL","p":101,"t":"2024-03-01T14:30:00Z"})", "not json", R"([1,"x",null])"})
    EXPECT_EQ(frame(bad), std::nullopt) << bad;
  EXPECT_TRUE(out.empty());
  // Still empty after all the rejected frames, so the first good trade is emitted at once instead
  // of waiting behind a bad one.
  EXPECT_FALSE(last.has_value());

  EXPECT_EQ(frame(R"([{"T":"t","S":"AAPL","p":101.5,"t":"2024-03-01T15:30:00.999-05:00"}])"), std::nullopt);
  ASSERT_EQ(out.size(), 1u);
  // The missing "s" gives size 0, and 15:30 at -05:00 becomes 20:30 UTC with the fraction cut off.
  EXPECT_EQ(out[0], (alpaca::TradeTick{"AAPL", 101.5, 0, 1709325000}));
  EXPECT_EQ(json::write(out[0]), R"({"symbol":"AAPL","price":101.5,"size":0.0,"time":1709325000})");

  clock.t += 10ms;
  frame(R"([{"T":"t","S":"AAPL","p":102,"s":5,"t":"2024-03-01T14:30:00Z"}])");
  EXPECT_EQ(out.size(), 1u);
  clock.t += 29ms;  // 39 ms after the first
  frame(R"([{"T":"t","S":"AAPL","p":102,"s":5,"t":"2024-03-01T14:30:00Z"}])");
  EXPECT_EQ(out.size(), 1u);
  // Only 6 ms after the last dropped trade but 45 ms after the last emitted one, so it passes:
  // dropped trades do not restart the 40 ms window. The window is shared by all symbols, as the
  // next trade is for MSFT.
  clock.t += 6ms;  // 45 ms after the first
  frame(R"([{"T":"t","S":"MSFT","p":103,"s":100,"t":"2024-03-01T14:30:00Z"}])");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], (alpaca::TradeTick{"MSFT", 103, 100, 1709303400}));

  // [trade, error, trade]: the first is emitted, the session ends, the last is dropped.
  clock.t += 100ms;
  auto err = frame(
      R"([{"T":"t","S":"AAPL","p":1,"t":"2024-03-01T14:30:00Z"},{"T":"error","code":406,"msg":"connection limit exceeded"},{"T":"t","S":"AAPL","p":2,"t":"2024-03-01T14:30:00Z"}])");
  EXPECT_EQ(err, "alpaca error frame code=406 msg=connection limit exceeded");
  EXPECT_EQ(out.size(), 3u);
  // An error frame ends the session even without details. A code that is not written as an
  // integer, such as 1.5 or 1e3, is given as 0, and a message that is no string as empty text.
  EXPECT_EQ(frame(R"([{"T":"error"}])"), "alpaca error frame code=0 msg=");
  EXPECT_EQ(frame(R"([{"T":"error","code":1.5,"msg":7}])"), "alpaca error frame code=0 msg=");
  EXPECT_EQ(frame(R"([{"T":"error","code":1e3,"msg":"x"}])"), "alpaca error frame code=0 msg=x");
}

TEST(AlpacaFrames, SymbolKeysAndBackoff) {
  EXPECT_EQ(alpaca::detail::stream_ticker("stock:AAPL"), "AAPL");
  // The prefix alone gives an empty ticker, which differs from the empty optional for a key of
  // another kind. Only the first colon separates, and the prefix must be in lower case.
  EXPECT_EQ(alpaca::detail::stream_ticker("stock:"), "");
  EXPECT_EQ(alpaca::detail::stream_ticker("stock:AAPL:X"), "AAPL:X");
  for (const char* k : {"STOCK:AAPL", "AAPL", "fx:EURUSD", "crypto:BTC", "stocks:AAPL", ""})
    EXPECT_EQ(alpaca::detail::stream_ticker(k), std::nullopt) << k;
  int d = 500;
  std::vector<int> seen;
  // Each result feeds the next call. The delay doubles from 500 and is capped, so 8000 gives 15000
  // and not 16000.
  for (int i = 0; i < 6; ++i) seen.push_back(d = alpaca::detail::next_delay(d, 0));
  EXPECT_EQ(seen, (std::vector<int>{1000, 2000, 4000, 8000, 15000, 15000}));
  // The second argument is the session's length in seconds. From 30 on the delay starts again at
  // 500; at 29 it stays on the doubling path and at its cap.
  EXPECT_EQ(alpaca::detail::next_delay(15000, 29), 15000);
  EXPECT_EQ(alpaca::detail::next_delay(15000, 30), 500);
  EXPECT_EQ(alpaca::detail::next_delay(500, 3600), 500);
}

// ---------------------------------------------------------------------------------------------------------------
// Stream against the fake

class AlpacaStreamTest : public Alpaca {
 protected:
  void SetUp() override {
    Alpaca::SetUp();
    backoffs = std::make_shared<Backoffs>();
  }
  // Points the stream at the given fake and installs fast tuning. It has to be called before the
  // stream is started. A later set_stream_tuning replaces all of the tuning, but the endpoint
  // stays.
  void use(fakes::AlpacaStream& s, std::chrono::milliseconds idle = 40s) {
    setenv("TICKVANE_ENDPOINT_ALPACA_STREAM", s.base().c_str(), 1);
    alpaca::testing::StreamTuning t;
    // A back-off of 1000 ms takes 1 ms in the test. on_backoff still reports the unscaled value,
    // so the real sequence can be checked.
    t.delay_scale = 0.001;
    t.idle_timeout = idle;
    // Called from the stream's thread, so the list has its own lock and is held by shared_ptr.
    t.on_backoff = [b = backoffs](int ms) {
      std::lock_guard lock(b->mu);
      b->delays.push_back(ms);
    };
    alpaca::testing::set_stream_tuning(t);
  }
  struct Backoffs {
    std::mutex mu;
    std::vector<int> delays;
  };
  std::vector<int> delays() {
    std::lock_guard lock(backoffs->mu);
    return backoffs->delays;
  }
  std::shared_ptr<Backoffs> backoffs;
};

TEST_F(AlpacaStreamTest, AuthSubscribeUpAndThrottledTrades) {
  // Lets the test decide when the peer sends the later trade, so it surely falls outside the
  // throttle window of the first.
  std::atomic<bool> release{false};
  fakes::AlpacaStream stream(PAPER_KEY, PAPER_SECRET, [&](fakes::WsPeer& peer, int) {
    // Two trades in one frame are microseconds apart: only the first passes the 40 ms throttle.
    peer.send_text("[" + fakes::AlpacaStream::trade("AAPL", 187.25, 100, "2024-03-01T14:30:00.123Z") + "," +
                   fakes::AlpacaStream::trade("AAPL", 187.3, 5, "2024-03-01T14:30:00.124Z") + "]");
    peer.send_text(R"({"T":"t","S":"AAPL","p":1,"t":"2024-03-01T14:30:00Z"})");  // an object, not an array
    peer.send_binary("\x01\x02");
    peer.send_text(R"([{"T":"q","S":"AAPL","bp":187.2,"ap":187.3}])");
    while (!release) std::this_thread::sleep_for(5ms);
    peer.send_text("[" + fakes::AlpacaStream::trade("AAPL", 188, 1, "2024-03-01T14:31:00Z") + "]");
    // Keeps the connection open until the client leaves. If the handler returned, the session
    // would end and the client would reconnect, which would spoil the counts below.
    while (peer.read_text()) {
    }
  });
  use(stream);
  paper_pair();
  EXPECT_EQ(call("alpaca_stream_start", R"({"symbol":"stock:AAPL"})"), lib::Answer("null"));
  ASSERT_TRUE(stream.wait_subscribed(1));
  ASSERT_TRUE(host->wait_for("alpaca-trade", 1));
  // Longer than the 40 ms window, which started when the first trade was emitted.
  std::this_thread::sleep_for(50ms);
  release = true;
  ASSERT_TRUE(host->wait_for("alpaca-trade", 2));
  auto frames = stream.client_frames();
  // Two frames in this order: the keys first, then the subscription, which carries the bare ticker
  // without the "stock:" prefix.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], R"({"action":"auth","key":"PKPAPER123","secret":"paper-secret-xyz"})");
  EXPECT_EQ(frames[1], R"({"action":"subscribe","trades":["AAPL"]})");
  EXPECT_EQ(host->payloads("alpaca-stream"), (std::vector<std::string>{"\"up\""}));
  EXPECT_EQ(host->payloads("alpaca-trade"),
            (std::vector<std::string>{R"({"symbol":"AAPL","price":187.25,"size":100.0,"time":1709303400})",
                                      R"({"symbol":"AAPL","price":188.0,"size":1.0,"time":1709303460})"}));
  EXPECT_EQ(count_lines("[alpaca][INFO] trade stream open (AAPL)"), 1u);
  EXPECT_EQ(call("alpaca_stream_stop"), lib::Answer("null"));
  // Leaves time for a late event to arrive, since the check that follows is about something that
  // must not happen.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(host->payloads("alpaca-stream").size(), 1u);  // no "down" after a stop
  EXPECT_EQ(stream.connections(), 1);
}

TEST_F(AlpacaStreamTest, SecureStreamChecksTheCertificate) {
  auto id = fakes::make_identity({"localhost"}, {"127.0.0.1"});
  fakes::AlpacaStream stream(
      PAPER_KEY, PAPER_SECRET,
      [](fakes::WsPeer& peer, int) {
        peer.send_text("[" + fakes::AlpacaStream::trade("AAPL", 10, 1, "2024-03-01T14:30:00Z") + "]");
        while (peer.read_text()) {
        }
      },
      id);
  ASSERT_EQ(stream.base().substr(0, 8), "https://");
  use(stream);
  paper_pair();
  // The built-in public roots do not vouch for the fake: the session fails before anything is sent.
  alpaca::start_stream("AAPL");
  // A recorded back-off means that one attempt has failed and ended. The wait gives up after 500
  // rounds of 10 ms, about 5 s.
  for (int i = 0; i < 500 && delays().empty(); ++i) std::this_thread::sleep_for(10ms);
  alpaca::stop_stream();
  // The TLS handshake fails before the auth frame, so the key and secret never reach a server
  // whose certificate does not verify.
  EXPECT_EQ(stream.client_frames().size(), 0u);
  EXPECT_GE(count_lines("[alpaca][WARN] trade stream down: certificate verify failed"), 1u);

  // A new tuning object that trusts the fake's own certificate. The scaled delay and the back-off
  // recorder set by use() are gone with it, which does not matter as this session is expected to
  // succeed.
  alpaca::testing::StreamTuning t;
  t.ca_pem = id.cert_pem;
  alpaca::testing::set_stream_tuning(t);
  alpaca::start_stream("AAPL");
  ASSERT_TRUE(host->wait_for("alpaca-trade", 1));
  EXPECT_EQ(stream.client_frames().at(1), R"({"action":"subscribe","trades":["AAPL"]})");
}

TEST_F(AlpacaStreamTest, AuthFailureReconnectsWithDoublingBackoff) {
  // The fake expects other keys than the stored ones, so each session is refused after it has
  // connected.
  fakes::AlpacaStream stream("other", "keys", [](fakes::WsPeer&, int) {});
  use(stream);
  live_pair();
  alpaca::start_stream("MSFT");
  for (int i = 0; i < 500 && delays().size() < 6; ++i) std::this_thread::sleep_for(10ms);
  alpaca::stop_stream();
  auto d = delays();
  ASSERT_GE(d.size(), 6u);
  // Each refused session is far shorter than 30 s, so the delay never resets. Only the first six
  // are compared because the stream may have gone on retrying before the stop.
  EXPECT_EQ(std::vector<int>(d.begin(), d.begin() + 6),
            (std::vector<int>{1000, 2000, 4000, 8000, 15000, 15000}));
  EXPECT_GE(count_lines("[alpaca][WARN] trade stream down: alpaca error frame code=402 msg=auth failed"), 6u);
  auto frames = stream.client_frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0], R"({"action":"auth","key":"AKLIVE456","secret":"live-secret-abc"})");
  // Every session said "up" after subscribing and "down" after ending.
  auto states = host->payloads("alpaca-stream");
  ASSERT_GE(states.size(), 2u);
  // "up" says that the subscription was sent, not that the broker has accepted the keys: here it
  // comes even for a session that is then refused.
  EXPECT_EQ(states[0], "\"up\"");
  EXPECT_EQ(states[1], "\"down\"");
}

TEST_F(AlpacaStreamTest, LongSessionResetsTheDelay) {
  fakes::AlpacaStream stream(PAPER_KEY, PAPER_SECRET, [](fakes::WsPeer& peer, int) { peer.close(); });
  use(stream);
  // Every reading of the session clock is 31 s after the previous one.
  auto ticks = std::make_shared<std::atomic<int>>(0);
  alpaca::testing::StreamTuning t;
  t.delay_scale = 0.001;
  t.on_backoff = [b = backoffs](int ms) {
    std::lock_guard lock(b->mu);
    b->delays.push_back(ms);
  };
  // The readings are 0 s, 31 s, 62 s and so on, so even a session that ends at once seems to last
  // at least 31 s. That is over the 30 s limit, and each delay is 500 again.
  t.clock = [ticks] { return alpaca::detail::Steady{} + std::chrono::seconds(31) * (*ticks)++; };
  alpaca::testing::set_stream_tuning(t);
  paper_pair();
  alpaca::start_stream("AAPL");
  for (int i = 0; i < 500 && delays().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  alpaca::stop_stream();
  auto d = delays();
  ASSERT_GE(d.size(), 3u);
  EXPECT_EQ(std::vector<int>(d.begin(), d.begin() + 3), (std::vector<int>{500, 500, 500}));
  // A normal end by the server writes no line.
  EXPECT_EQ(count_lines("trade stream down"), 0u);
}

TEST_F(AlpacaStreamTest, StartingAnotherTickerReplacesTheStream) {
  fakes::AlpacaStream stream(PAPER_KEY, PAPER_SECRET, [](fakes::WsPeer& peer, int) {
    while (peer.read_text()) {
    }
  });
  use(stream);
  paper_pair();
  alpaca::start_stream("AAPL");
  ASSERT_TRUE(stream.wait_subscribed(1));
  EXPECT_EQ(call("alpaca_stream_start", R"({"symbol":"stock:MSFT"})"), lib::Answer("null"));
  ASSERT_TRUE(stream.wait_subscribed(2));
  // The fake notices the closed connection on its own thread, so the test polls for up to 2 s
  // before it compares.
  for (int i = 0; i < 200 && stream.ended() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stream.ended(), 1);  // the AAPL session is gone
  auto frames = stream.client_frames();
  // Two sessions of two frames each: auth and subscribe for AAPL at 0 and 1, the same for MSFT at
  // 2 and 3.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3], R"({"action":"subscribe","trades":["MSFT"]})");
  // Replacing the ticker is a stop followed by a start, and a stop is silent, so no "down" stands
  // between the two.
  EXPECT_EQ(host->payloads("alpaca-stream"), (std::vector<std::string>{"\"up\"", "\"up\""}));

  // Keys that are not "stock:" leave the running stream alone.
  for (const char* key : {"STOCK:AAPL", "AAPL", "fx:EURUSD", "crypto:BTC"})
    EXPECT_EQ(call("alpaca_stream_start", std::string(R"({"symbol":")") + key + "\"}"), lib::Answer("null"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stream.connections(), 2);
  EXPECT_EQ(stream.ended(), 1);

  // Without an active pair a start only stops.
  alpaca::clear();
  alpaca::start_stream("AAPL");
  for (int i = 0; i < 200 && stream.ended() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stream.ended(), 2);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stream.connections(), 2);
  EXPECT_EQ(host->payloads("alpaca-stream").size(), 2u);
}

TEST_F(AlpacaStreamTest, StopDuringBackoffIsSilent) {
  fakes::AlpacaStream stream(PAPER_KEY, PAPER_SECRET, [](fakes::WsPeer& peer, int) { peer.close(); });
  use(stream);
  alpaca::testing::StreamTuning t;
  // The first delay of 1000 ms times 1000 is 1000 s, over 16 minutes.
  t.delay_scale = 1000;  // a back-off sleep far longer than the test's time limit
  t.on_backoff = [b = backoffs](int ms) {
    std::lock_guard lock(b->mu);
    b->delays.push_back(ms);
  };
  alpaca::testing::set_stream_tuning(t);
  paper_pair();
  alpaca::start_stream("AAPL");
  for (int i = 0; i < 500 && delays().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(delays().size(), 1u);
  // Taken once the back-off has been reported, when the ended session has already emitted its
  // events. Whatever is added after this point would come from the stop.
  auto before = host->payloads("alpaca-stream");
  alpaca::stop_stream();  // returns only because the sleep is interrupted
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(host->payloads("alpaca-stream"), before);
  EXPECT_EQ(stream.connections(), 1);
}

TEST_F(AlpacaStreamTest, SilentConnectionIsDetectedAndReplaced) {
  fakes::AlpacaStream stream(PAPER_KEY, PAPER_SECRET, [](fakes::WsPeer& peer, int n) {
    // n counts connections from 0: the first stays silent and the second behaves normally, which
    // shows that the client gave up on one and went on with another.
    if (n == 0) {
      peer.idle(30s);  // neither data nor pongs
    } else {
      while (peer.read_text()) {
      }
    }
  });
  // Lowers the silence limit to 600 ms, well under the 30 s for which the first connection idles,
  // so it is the client that ends it.
  use(stream, 600ms);
  paper_pair();
  alpaca::start_stream("AAPL");
  ASSERT_TRUE(stream.wait_subscribed(2));
  auto states = host->payloads("alpaca-stream");
  // At least "up" and "down" from the silent session and "up" from its replacement.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], "\"up\"");
  EXPECT_EQ(states[1], "\"down\"");
  EXPECT_EQ(count_lines("[alpaca][WARN] trade stream down: "), 1u);
}

TEST_F(AlpacaStreamTest, DisconnectStopsTheStream) {
  fakes::AlpacaStream stream(PAPER_KEY, PAPER_SECRET, [](fakes::WsPeer& peer, int) {
    while (peer.read_text()) {
    }
  });
  use(stream);
  paper_pair();
  alpaca::start_stream("AAPL");
  ASSERT_TRUE(stream.wait_subscribed(1));
  // Forgetting the keys must end the stream too, as it was opened with them. The unchanged
  // connection count at the end shows that it does not try again.
  EXPECT_EQ(call("alpaca_disconnect"), lib::Answer("null"));
  for (int i = 0; i < 200 && stream.ended() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stream.ended(), 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stream.connections(), 1);
}

TEST_F(AlpacaStreamTest, ConnectionFailureEmitsDownAndRetries) {
  int port;
  {
    fakes::AlpacaStream gone(PAPER_KEY, PAPER_SECRET, [](fakes::WsPeer&, int) {});
    port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
  }
  // Set by hand because use() needs a running fake, and here the port must have nobody listening.
  setenv("TICKVANE_ENDPOINT_ALPACA_STREAM", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  alpaca::testing::StreamTuning t;
  t.delay_scale = 0.001;
  t.on_backoff = [b = backoffs](int ms) {
    std::lock_guard lock(b->mu);
    b->delays.push_back(ms);
  };
  alpaca::testing::set_stream_tuning(t);
  paper_pair();
  alpaca::start_stream("AAPL");
  // Two back-offs mean two failed attempts, which proves that the stream retries after the first
  // refusal.
  for (int i = 0; i < 500 && delays().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  alpaca::stop_stream();
  auto states = host->payloads("alpaca-stream");
  ASSERT_GE(states.size(), 2u);
  for (auto& s : states) EXPECT_EQ(s, "\"down\"");  // never "up" without a connection
  EXPECT_GE(count_lines("[alpaca][WARN] trade stream down: Connection refused"), 2u);
}

TEST_F(AlpacaStreamTest, CommandsAreAllBound) {
  auto unbound = lib::unbound_commands();
  for (const auto& c : lib::commands()) {
    // Env registers only the brokerage commands, so other subsystems are passed over. A command
    // that is declared in the list but has no handler would appear in unbound and fail here by
    // name.
    if (c.subsystem == lib::Subsystem::brokerage) {
      EXPECT_EQ(std::find(unbound.begin(), unbound.end(), std::string(c.name)), unbound.end()) << c.name;
    }
  }
}

}  // namespace
