# The core (src/core/): settings (tv_config), the command registry, shell commands and start-up step (tv_lib),
# and tv_commands, which binds every module's handlers. A module with commands adds its library from its own fragment:
#   set_property(GLOBAL APPEND PROPERTY TICKVANE_COMMAND_LIBS tv_market)
# and one include + one register_commands() call in src/core/commands.cpp.
tickvane_library(tv_lib
  SOURCES src/core/command_table.cpp src/core/arguments.cpp src/core/registry.cpp src/core/process.cpp
          src/core/shell_commands.cpp src/core/startup.cpp
  LIBS tv_json tv_log tv_task tv_dirs simdjson::simdjson)
tickvane_library(tv_config SOURCES src/core/config.cpp LIBS tv_lib tv_json tv_log tv_keychain tv_url tv_dirs)
target_link_libraries(tv_lib PUBLIC tv_config)

function(tickvane_define_commands)
  get_property(libs GLOBAL PROPERTY TICKVANE_COMMAND_LIBS)
  tickvane_library(tv_commands SOURCES src/core/commands.cpp LIBS tv_lib tv_config ${libs})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tickvane_define_commands)

tickvane_test(lib_test SOURCES tests/core/lib_test.cpp LIBS tv_commands tv_keychain tv_task)
tickvane_test(lib_args_test SOURCES tests/core/lib_args_test.cpp LIBS tv_lib)
tickvane_test(config_test SOURCES tests/core/config_test.cpp LIBS tv_config tv_keychain)

# Prints the registry as JSON for the page's test of its command table (web/src/bridge/commands.test.ts).
add_executable(tickvane_registry tests/core/tickvane_registry.cpp)
target_link_libraries(tickvane_registry PRIVATE tv_lib)
