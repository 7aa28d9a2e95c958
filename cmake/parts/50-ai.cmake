# AI and analytics (src/ai/): the chat-completions client, the analysis desk and desk chat, the forecasting and
# back-testing sidecar clients, and their loopback fakes.
if(NOT TARGET PkgConfig::TV_AI_HTTPLIB)
  pkg_check_modules(TV_AI_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
find_package(nlohmann_json 3 REQUIRED)

tickvane_library(tv_llm SOURCES src/ai/llm.cpp src/ai/agents.cpp LIBS tv_http tv_url tv_log tv_lib tv_config fmt::fmt)
set_property(GLOBAL APPEND PROPERTY TICKVANE_COMMAND_LIBS tv_llm)

tickvane_library(tv_ai_fakes SOURCES tests/fakes/ai_scripted_server.cpp tests/fakes/chat_fake.cpp
  tests/fakes/sidecar_fakes.cpp LIBS PkgConfig::TV_AI_HTTPLIB nlohmann_json::nlohmann_json)

tickvane_test(llm_test SOURCES tests/ai/llm_test.cpp LIBS tv_llm tv_ai_fakes)
tickvane_test(agents_test SOURCES tests/ai/agents_test.cpp LIBS tv_llm tv_ai_fakes)

tickvane_library(tv_sidecars SOURCES src/ai/forecast.cpp src/ai/backtest.cpp
  LIBS tv_http tv_json tv_lib tv_config tv_market fmt::fmt)
set_property(GLOBAL APPEND PROPERTY TICKVANE_COMMAND_LIBS tv_sidecars)

tickvane_test(forecast_test SOURCES tests/ai/forecast_test.cpp LIBS tv_sidecars tv_ai_fakes)
tickvane_test(backtest_test SOURCES tests/ai/backtest_test.cpp LIBS tv_sidecars tv_ai_fakes)
