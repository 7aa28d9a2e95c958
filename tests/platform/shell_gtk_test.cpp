// The GTK shell itself (needs a display; ctest runs under Xvfb): the back end's confirmation dialog blocks
// the asking worker until answered on the main thread, is refused on the main thread, and the loop's end runs
// the exit hook once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/shell/host.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"

namespace {

const char PAGE[] = "<!doctype html><html lang=\"en\"><title>tickvane</title><div id=\"root\"></div></html>";
std::string PACKED;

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

TEST(ShellGtk, ConfirmBlocksTheWorkerUntilAnsweredOnTheMainThread) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  // An uncompressed table is not valid Brotli; a window is needed only as the dialog's parent, not its page.
  static const shell::Asset assets[] = {
      {"/index.html", reinterpret_cast<const unsigned char*>(PAGE), sizeof PAGE - 1, sizeof PAGE - 1}};
  shell::Context ctx;
  ctx.identity = {"tickvane", "0.1.20", "com.tickvane.desktop"};
  ctx.windows.push_back(
      {.label = "main", .url = "index.html", .title = "tickvane", .width = 800, .height = 600});
  ctx.assets = assets;

  std::atomic<bool> main_thread_answer{true};
  std::optional<bool> worker_answers[2];
  std::thread worker;
  std::vector<std::string> dialog_titles;

  shell::Options opts;
  opts.plugins.push_back(shell::dialog_plugin());
  opts.setup = [&]() -> std::expected<void, std::string> {
    main_thread_answer = shell::confirm("never", "asked on the main thread");
    worker = std::thread([&] {
      worker_answers[0] = shell::confirm("Place live order?", "Buy 1 AAPL at market");
      worker_answers[1] = shell::confirm("Cancel?", "second question");
      shell::request_exit(7);
    });
    return {};
  };
  ASSERT_TRUE(shell::build(std::move(ctx), std::move(opts)));

  // Answer OK to the first dialog and Cancel to the second, as a user would.
  int answered = 0;
  struct Ctx {
    int* answered;
    std::vector<std::string>* titles;
  } c{&answered, &dialog_titles};
  g_timeout_add(
      50,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Ctx*>(p);
        if (GtkWidget* d = find_dialog()) {
          c->titles->push_back(gtk_window_get_title(GTK_WINDOW(d)));
          gtk_dialog_response(GTK_DIALOG(d), *c->answered == 0 ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
          ++*c->answered;
        }
        return *c->answered < 2 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &c);

  int hook_runs = 0;
  int code = shell::run([&] { ++hook_runs; });
  worker.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(hook_runs, 1);
  EXPECT_FALSE(main_thread_answer.load());
  ASSERT_TRUE(worker_answers[0] && worker_answers[1]);
  EXPECT_TRUE(*worker_answers[0]);
  EXPECT_FALSE(*worker_answers[1]);
  EXPECT_EQ(dialog_titles, (std::vector<std::string>{"Place live order?", "Cancel?"}));
}

TEST(ShellGtk, HelpersQuoteAndCheckAddresses) {
  EXPECT_EQ(shell::js_string("a\"b\\c\n</script>\u2028"), "\"a\\\"b\\\\c\\n\\u003c/script>\\u2028\"");
  EXPECT_EQ(shell::percent_decode("plugin%3Awindow%7Cminimize"), "plugin:window|minimize");
  EXPECT_EQ(shell::percent_decode("bad%zz%4"), "bad%zz%4");
  for (const char* ok : {"index.html?view=editor", "index.html", "/index.html#x", "a/b:c"})
    EXPECT_TRUE(shell::app_relative_url(ok)) << ok;
  for (const char* bad : {"https://example.com/", "//example.com/x", "javascript:alert(1)",
                          "file:///etc/passwd", "data:text/html,x", "", "\\\\host\\x", "index .html"})
    EXPECT_FALSE(shell::app_relative_url(bad)) << bad;
  std::string script = shell::bridge_script("k\"ey", "main", false);
  EXPECT_NE(script.find("window.top!==window"), std::string::npos);
  EXPECT_NE(script.find("key:\"k\\\"ey\""), std::string::npos);
  EXPECT_NE(script.find("automation:false,"), std::string::npos);
  EXPECT_NE(shell::bridge_script("k", "main", true).find("automation:true,"), std::string::npos);
}
