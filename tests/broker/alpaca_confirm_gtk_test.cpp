// The live-account question of the brokerage connect, asked through the real GTK confirmation dialog (needs a
// display; ctest runs under Xvfb): answered Cancel, the connect fails with its message and the stored paper
// pair stays in force, so the page stays on paper.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/keychain/keychain.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "src/broker/alpaca.hpp"
#include "src/core/lib.hpp"

namespace {

const char PAGE[] = "<!doctype html><html lang=\"en\"><title>tickvane</title><div id=\"root\"></div></html>";

// Returns the last visible message dialog among GTK's toplevel windows, or null while none is up.
// The list is the caller's to free but the widgets in it are not, so g_list_free releases the
// links alone.
GtkWidget* find_dialog() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

}  // namespace

TEST(AlpacaConfirmGtk, ALiveConnectAnsweredCancelFailsAndKeepsThePaperPair) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  auto mem = std::make_shared<keychain::MemoryStore>();
  keychain::set_store(mem);
  alpaca::register_commands();
  alpaca::store("PKPAPER123", "paper-secret", true);

  // PAGE is a char array that ends in a NUL; sizeof PAGE - 1 leaves that byte out of both lengths.
  static const shell::Asset assets[] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(PAGE), sizeof PAGE - 1, sizeof PAGE - 1}};
  shell::Context ctx;
  ctx.identity = {"tickvane", "0.1.20", "com.tickvane.desktop"};
  ctx.windows.push_back(
      {.label = "main", .url = "index.html", .title = "tickvane", .width = 800, .height = 600});
  ctx.assets = assets;

  std::optional<lib::Answer> connect, status;
  std::thread worker;
  shell::Options opts;
  opts.plugins.push_back(shell::dialog_plugin());
  opts.setup = [&]() -> std::expected<void, std::string> {
    // Commands run on workers; the dialog is shown on the main thread while the worker waits.
    worker = std::thread([&] {
      connect = lib::call("set_alpaca_creds", R"({"key":"AKLIVE456","secret":"live-secret","paper":false})");
      status = lib::call("alpaca_status", "{}");
      // Ends shell::run with code 0 once both answers are in. Without it the main loop would keep
      // running and the test would never reach its checks.
      shell::request_exit(0);
    });
    return {};
  };
  ASSERT_TRUE(shell::build(std::move(ctx), std::move(opts)));

  struct Seen {
    std::string title, text;
    bool answered = false;
  } seen;
  // Polls every 50 ms on the main loop, since the dialog appears at a moment the test cannot know.
  // It keeps its source while no dialog is found and removes it after one answer.
  g_timeout_add(
      50,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Seen*>(p);
        GtkWidget* d = find_dialog();
        if (!d) return G_SOURCE_CONTINUE;
        s->title = gtk_window_get_title(GTK_WINDOW(d));
        gchar* secondary = nullptr;
        g_object_get(d, "secondary-text", &secondary, nullptr);
        s->text = secondary ? secondary : "";
        // g_object_get hands out a newly allocated copy of the string, so it is copied into Seen
        // and then freed here.
        g_free(secondary);
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
        s->answered = true;
        return G_SOURCE_REMOVE;
      },
      &seen);

  EXPECT_EQ(shell::run([] {}), 0);
  // The worker writes connect and status through references, so it must have finished before they
  // are read below. Destroying a thread that is still joinable would also end the process.
  worker.join();
  EXPECT_TRUE(seen.answered);
  EXPECT_EQ(seen.title, "Confirm live account");
  EXPECT_EQ(seen.text, "Connect a LIVE Alpaca account? Orders placed on it use real money.");
  ASSERT_TRUE(connect && status);
  EXPECT_EQ(
      *connect,
      lib::Answer(std::unexpected("The live account was not connected: the confirmation was declined.")));
  EXPECT_EQ(*status, lib::Answer(R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"));
  EXPECT_FALSE(alpaca::load().live.has_value());
}
