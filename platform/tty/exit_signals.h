// Signals that end the program give the terminal back first.
#pragma once

// SIGINT, SIGTERM, SIGHUP and SIGQUIT (unless the program was started with
// them ignored) and the crash signals: restore the terminal, then the
// signal's default action.
void exit_signals_install(void);
