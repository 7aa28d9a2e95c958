tickvane_library(tv_shell_host SOURCES platform/shell/host.cpp)
