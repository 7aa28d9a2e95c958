// Entry point: prepares the environment, assembles the desktop shell with its plug-ins, builds the
// application context on a thread with an 8 MiB stack, and runs the event loop; on exit the background
// activities stop in their fixed order.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/exit_hook.hpp"
#include "platform/dotenv/dotenv.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/host.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "src/broker/alpaca.hpp"
#include "src/core/commands.hpp"
#include "src/core/lib.hpp"
#include "src/core/startup.hpp"

namespace {

constexpr std::size_t CONTEXT_STACK = 8u * 1024 * 1024;

struct ContextJob {
  std::optional<shell::Context> ctx;
  bool failed = false;
};

void* build_context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->ctx = app::build_context();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

shell::Context build_context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t th;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, CONTEXT_STACK) != 0 ||
      pthread_create(&th, &attr, build_context_thread, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  pthread_join(th, nullptr);
  if (job.failed || !job.ctx) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(*job.ctx);
}

std::string log_event_payload(std::string_view line, logging::Level level) {
  return "{\"message\":" + shell::js_string(line) +
         ",\"level\":" + shell::js_string(logging::level_name(level)) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  // 1. The environment may come from a .env file; nothing set before launch is overridden.
  dotenv::load();

  // 2. Plug-ins, in order: self-update, process, dialog.
  shell::Options opts;
  opts.automation = automation;
  opts.argv = args;
  opts.plugins.push_back(shell::updater_plugin());
  opts.plugins.push_back(shell::process_plugin());
  opts.plugins.push_back(shell::dialog_plugin());

  // 3. The setup step and the command registry.
  opts.setup = []() -> std::expected<void, std::string> {
    logging::set_webview_sink([](std::string_view line, logging::Level level) {
      shell::emit("log://log", log_event_payload(line, level));
    });
    auto r = lib::setup();
    if (!r) return std::unexpected(r.error().message);
    return {};
  };
  commands::register_all();
  // Stops of the exit hook; their order is fixed in app/exit_hook.hpp. Modules that land later provide theirs
  // from their register_commands() (runtime::stop, databento::stop_live).
  app::exit_hook::provide(app::exit_hook::Step::alpaca_stop_stream, alpaca::stop_stream);
  opts.commands = [](shell::Call call, shell::Reply reply) {
    lib::dispatch(
        call.command, std::move(call.args), std::move(call.label),
        [reply](lib::Answer answer) {
          if (answer) {
            reply.ok(std::move(*answer));
          } else {
            reply.reject(std::move(answer.error()));
          }
        },
        [reply](shell::bulk::Table table) { reply.ok(std::move(table)); });
  };

  // 4. The application context, built on its own thread.
  shell::Context ctx = build_context_on_big_stack();

  // 5. The application.
  if (auto built = shell::build(std::move(ctx), std::move(opts)); !built) {
    std::fprintf(stderr, "error while building tickvane application: %s\n", built.error().c_str());
    return 101;
  }

  // 6. The event loop; window `main` and the setup step come when it is ready.
  return shell::run([] { app::exit_hook::run(); });
}
