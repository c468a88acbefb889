// The console control handler behind Source::WithSignals on Windows.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace stop::detail {

// Registered while a capturing source exists. Ctrl+C and Ctrl+Break cancel
// the sources and are consumed. Closing the console, log-off and shut-down
// also cancel them; since the process ends as soon as the handler returns
// from those, the handler then holds on for a bounded time so that the run
// reaches its own end first. Without a capturing source every event keeps
// its default handling (FALSE).
BOOL WINAPI consoleHandler(DWORD event);

// How long the handler holds on after the last three: below the few seconds
// the system allows before it ends the process itself.
inline constexpr DWORD kEndingGraceMillis = 4000;

}  // namespace stop::detail
