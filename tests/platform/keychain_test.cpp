#include "platform/keychain/keychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void round_trip(keychain::Store& s) {
  const std::string service = "com.tickvane.desktop.test";
  (void)s.remove(service, "acct");
  auto none = s.get(service, "acct");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(s.set(service, "acct", R"({"k":"v1"})"));
  ASSERT_TRUE(s.set(service, "acct", R"({"k":"v2 \u00e9"})"));  // replaced whole
  ASSERT_TRUE(s.set(service, "other", "x"));
  auto got = s.get(service, "acct");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, R"({"k":"v2 \u00e9"})");
  EXPECT_EQ(**s.get(service, "other"), "x");
  ASSERT_TRUE(s.remove(service, "acct"));
  ASSERT_TRUE(s.remove(service, "other"));
  EXPECT_FALSE(s.get(service, "acct")->has_value());
}

TEST(Keychain, MemoryStore) {
  keychain::MemoryStore m;
  round_trip(m);
  m.fail_reads = true;
  EXPECT_FALSE(m.get("s", "a"));
  m.fail_writes = true;
  EXPECT_FALSE(m.set("s", "a", "x"));
}

TEST(Keychain, SecretService) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
  auto s = keychain::secret_service();
  round_trip(*s);
}

TEST(Keychain, DefaultStoreCanBeReplaced) {
  auto m = std::make_shared<keychain::MemoryStore>();
  keychain::set_store(m);
  ASSERT_TRUE(keychain::set("s", "a", "secret"));
  EXPECT_EQ(m->peek("s", "a"), "secret");
  EXPECT_EQ(**keychain::get("s", "a"), "secret");
}

}  // namespace
