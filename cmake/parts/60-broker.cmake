# WebSocket client and the brokerage module (tv_broker, src/broker/).

find_package(OpenSSL REQUIRED)

# The public roots the stream client trusts, built into the program from the build machine's CA bundle.
set(TV_WS_ROOTS_BUNDLE /etc/ssl/certs/ca-certificates.crt)
set(TV_WS_ROOTS_PEM "")
if(EXISTS ${TV_WS_ROOTS_BUNDLE})
  file(READ ${TV_WS_ROOTS_BUNDLE} TV_WS_ROOTS_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TV_WS_ROOTS_BUNDLE})
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/ws_roots.cpp
  CONTENT "#include <string_view>\nnamespace ws {\nstd::string_view builtin_roots_data() {\n  static constexpr char pem[] = R\"PEM(@TV_WS_ROOTS_PEM@)PEM\";\n  return {pem, sizeof(pem) - 1};\n}\n}  // namespace ws\n"
  @ONLY)

tickvane_library(tv_ws SOURCES platform/ws/ws.cpp ${CMAKE_BINARY_DIR}/generated/ws_roots.cpp
  LIBS tv_net OpenSSL::SSL OpenSSL::Crypto)

tickvane_library(tv_fake_ws SOURCES tests/fakes/ws_server.cpp LIBS OpenSSL::SSL OpenSSL::Crypto)

tickvane_test(ws_test SOURCES tests/platform/ws_test.cpp LIBS tv_ws tv_fake_ws)

tickvane_library(tv_broker
  SOURCES src/broker/credentials.cpp src/broker/rest.cpp src/broker/orders.cpp src/broker/quotes.cpp
          src/broker/time.cpp src/broker/bars.cpp src/broker/stream.cpp src/broker/commands.cpp
  LIBS tv_ws tv_http tv_json tv_log tv_keychain tv_endpoints tv_lib tv_shell_host)
set_property(GLOBAL APPEND PROPERTY TICKVANE_COMMAND_LIBS tv_broker)

if(NOT TARGET PkgConfig::TV_ALPACA_HTTPLIB)
  pkg_check_modules(TV_ALPACA_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
tickvane_library(tv_fake_alpaca SOURCES tests/fakes/alpaca_fake.cpp
  LIBS tv_fake_ws tv_json PkgConfig::TV_ALPACA_HTTPLIB)

tickvane_test(alpaca_test SOURCES tests/broker/alpaca_test.cpp LIBS tv_broker tv_fake_alpaca tv_keychain tv_lib)

# A resolver that stalls on demand (preloaded), and the stops that must not wait on it.
add_library(tv_stall_resolver SHARED tests/fakes/stall_resolver.c)
target_link_libraries(tv_stall_resolver PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
tickvane_test(stream_stop_test SOURCES tests/broker/stream_stop_test.cpp
  LIBS tv_broker tv_market tv_keychain ${CMAKE_DL_LIBS}
  ENV "LD_PRELOAD=$<TARGET_FILE:tv_stall_resolver>")
add_dependencies(stream_stop_test tv_stall_resolver)

# The live-account question through the real GTK dialog (under Xvfb).
tickvane_test(alpaca_confirm_gtk_test SOURCES tests/broker/alpaca_confirm_gtk_test.cpp
  LIBS tv_broker tv_keychain tv_lib tv_shell PkgConfig::SHELL_GTK)
