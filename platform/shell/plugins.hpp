#pragma once
// The plug-ins the program registers with the shell, in start-up order: self-update, process, dialog.
#include "platform/shell/shell.hpp"

namespace shell {

// check / download / install / download_and_install against the context's update endpoint and key.
Plugin updater_plugin();
// exit {code} and restart: the loop ends, the exit hook runs, then the process ends or starts again.
Plugin process_plugin();
// Native confirmation dialogs for the back end (shell::confirm); the page is granted none of its commands.
Plugin dialog_plugin();

}  // namespace shell
