// Prints the page's content-security policy exactly as the application context builds it, for the browser test.
#include <cstdio>

#include "app/context.hpp"

int main() {
  const auto csp = app::content_security_policy(app::policy_hosts(), app::calendar_loader_sha256());
  std::fwrite(csp.data(), 1, csp.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
