# The application: its context (identity, window, policy, permissions, update settings, embedded front end)
# and the `tickvane` executable.
pkg_check_modules(APP_EMBED REQUIRED IMPORTED_TARGET libbrotlienc libsodium gdk-pixbuf-2.0)

set(TICKVANE_UPDATE_BASE "https://updates.tickvane.com" CACHE STRING "Update service base URL")
set(TICKVANE_UPDATE_PUBKEY "" CACHE STRING "Update public key: base64 of a minisign public-key file")
set(TICKVANE_HOST_CALENDAR_WIDGET "calendar-widget.invalid" CACHE STRING "Economic-calendar widget host")
set(TICKVANE_HOST_BASEMAP "basemaps.cartocdn.com" CACHE STRING "Basemap style and tile host")
set(TICKVANE_HOST_RADAR "rainviewer.com" CACHE STRING "Radar service domain (tiles on its subdomains)")
set(TICKVANE_HOST_RADAR_API "api.rainviewer.com" CACHE STRING "Radar index host")
set(TICKVANE_HOST_WEATHER_API "api.weather.gov" CACHE STRING "Weather alerts API host")
set(TICKVANE_HOST_EVENTS_API "eonet.gsfc.nasa.gov" CACHE STRING "Natural-events API host")
if(TICKVANE_UPDATE_PUBKEY STREQUAL "")
  # No update key is built in; a release build sets its own key and the updater refuses everything without one.
  message(STATUS "tickvane: TICKVANE_UPDATE_PUBKEY not set; self-update will refuse every release")
endif()

# Front-end build into this build directory, so parallel build trees never share an output folder (and so vite's
# lock against a second build of the same project, which would stop a parallel tree's build, is not needed).
set(WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
file(GLOB_RECURSE WEB_INPUTS CONFIGURE_DEPENDS
  ${WEB_DIR}/src/* ${WEB_DIR}/public/* ${CMAKE_SOURCE_DIR}/app/calendar-loader.js)
list(FILTER WEB_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/web-dist.stamp
  COMMAND ${CMAKE_COMMAND} -E env TICKVANE_HOST_CALENDAR_WIDGET=${TICKVANE_HOST_CALENDAR_WIDGET}
          TICKVANE_HOST_BASEMAP=${TICKVANE_HOST_BASEMAP} TICKVANE_HOST_RADAR=${TICKVANE_HOST_RADAR}
          TICKVANE_HOST_RADAR_API=${TICKVANE_HOST_RADAR_API} TICKVANE_HOST_WEATHER_API=${TICKVANE_HOST_WEATHER_API}
          TICKVANE_HOST_EVENTS_API=${TICKVANE_HOST_EVENTS_API}
          npx vite build --bypass-lock --outDir ${WEB_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/web-dist.stamp
  WORKING_DIRECTORY ${WEB_DIR}
  DEPENDS ${WEB_INPUTS} ${WEB_DIR}/index.html ${WEB_DIR}/vite.config.ts ${WEB_DIR}/package.json
          ${WEB_DIR}/tsconfig.json
  COMMENT "Building the front end"
  VERBATIM)

add_executable(tickvane-embed app/embed.cpp)
target_link_libraries(tickvane-embed PRIVATE PkgConfig::APP_EMBED)

set(GEN_DIR ${CMAKE_BINARY_DIR}/generated/app)
add_custom_command(
  OUTPUT ${GEN_DIR}/generated_assets.cpp ${GEN_DIR}/generated_assets.S
  COMMAND tickvane-embed ${WEB_DIST} ${CMAKE_SOURCE_DIR}/app/calendar-loader.js
          ${CMAKE_SOURCE_DIR}/app/icons/32x32.png ${GEN_DIR}
  DEPENDS tickvane-embed ${CMAKE_BINARY_DIR}/web-dist.stamp ${CMAKE_SOURCE_DIR}/app/calendar-loader.js
          ${CMAKE_SOURCE_DIR}/app/icons/32x32.png
  COMMENT "Embedding the front end"
  VERBATIM)
enable_language(ASM)
set_source_files_properties(${GEN_DIR}/generated_assets.S PROPERTIES LANGUAGE ASM)

tickvane_library(tv_app_context
  SOURCES app/context.cpp ${GEN_DIR}/generated_assets.cpp ${GEN_DIR}/generated_assets.S
  LIBS tv_shell_core)
if(TARGET tv_endpoints)
  target_link_libraries(tv_app_context PUBLIC tv_endpoints)
else()
  target_compile_definitions(tv_app_context PRIVATE TICKVANE_NO_ENDPOINTS=1)
endif()
target_compile_definitions(tv_app_context PRIVATE
  TICKVANE_UPDATE_BASE="${TICKVANE_UPDATE_BASE}"
  TICKVANE_UPDATE_PUBKEY="${TICKVANE_UPDATE_PUBKEY}"
  TICKVANE_HOST_CALENDAR_WIDGET="${TICKVANE_HOST_CALENDAR_WIDGET}"
  TICKVANE_HOST_BASEMAP="${TICKVANE_HOST_BASEMAP}"
  TICKVANE_HOST_RADAR="${TICKVANE_HOST_RADAR}"
  TICKVANE_HOST_RADAR_API="${TICKVANE_HOST_RADAR_API}"
  TICKVANE_HOST_WEATHER_API="${TICKVANE_HOST_WEATHER_API}"
  TICKVANE_HOST_EVENTS_API="${TICKVANE_HOST_EVENTS_API}")

tickvane_library(tv_exit_hook SOURCES app/exit_hook.cpp)

if(TARGET tv_lib AND TARGET tv_dotenv AND TARGET tv_log)
  add_executable(tickvane src/core/main.cpp)
  target_include_directories(tickvane PRIVATE ${CMAKE_SOURCE_DIR})
  # tv_commands (every module's bindings) is defined at the end of configuration.
  target_link_libraries(tickvane PRIVATE tv_shell tv_app_context tv_exit_hook tv_commands tv_lib tv_dotenv tv_log
    Threads::Threads)
endif()

tickvane_test(shell_test
  SOURCES tests/platform/shell_test.cpp
  LIBS tv_shell_core tv_app_context tv_exit_hook
  ENV "TICKVANE_WEB_DIST=${WEB_DIST}")
target_link_libraries(shell_test PRIVATE PkgConfig::APP_EMBED)
target_compile_definitions(shell_test PRIVATE TICKVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The bridge measurement's program (driven by web/e2e/bridge.bench.mjs; not a Google Benchmark binary).
add_executable(tickvane-bridge-bench bench/bridge_app.cpp)
target_include_directories(tickvane-bridge-bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(tickvane-bridge-bench PRIVATE tv_shell tv_app_context PkgConfig::APP_EMBED)
