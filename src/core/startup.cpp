// The start-up step the shell runs once its window exists.
#include "src/core/startup.hpp"

#include "platform/dirs/dirs.hpp"
#include "platform/log/log.hpp"
#include "src/core/config.hpp"

namespace lib {

tv::Result<void> setup() {
  auto dir = dirs::app_log();
  if (!dir) return std::unexpected(dir.error());
  logging::Options o;
  o.dir = *dir;
  if (auto r = logging::start(o); !r) return r;
  logging::info("app_lib", "tickvane {} started", dirs::APP_VERSION);
  config::load_keys_from_keychain();
  return {};
}

}  // namespace lib
