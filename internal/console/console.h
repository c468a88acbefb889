// The process's own output: every write reaches the operating system before it
// returns, so an operator watching a pipe or a log sees each line as printed.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string_view>

namespace console {

// Gives each standard stream the process was started without (input, output,
// error) the null device instead. Called first thing at start-up, so that no
// file, pipe or port the program opens later takes a standard stream's place
// and receives what is printed.
void OpenStandardStreams();

// Standard output and standard error. Text is UTF-8; on a Windows console it
// is shown as Unicode whatever the code page, elsewhere the bytes pass unchanged.
std::ostream& Out();
std::ostream& Err();

// A log line: the message and a line break unless it already ends with one.
void Log(std::string_view msg);
// The same to any stream (tests capture what the log would show).
void LogTo(std::ostream& out, std::string_view msg);

// Flushes both streams and ends the process with `status` without running
// destructors: tasks may still be blocked in the serial port.
[[noreturn]] void Exit(int status);

// Logs msg, then Exit(1).
[[noreturn]] void Fatal(std::string_view msg);

// Raw writes used by the streams; true when all bytes were written. A
// stream left in non-blocking mode is waited on until it takes them.
bool WriteStdout(std::string_view bytes);
bool WriteStderr(std::string_view bytes);

// Standard input as UTF-8 text: a Windows console is read as Unicode whatever
// its code page; a pipe or a file (and any input elsewhere) passes its bytes
// unchanged.
std::istream& In();

// The raw read behind In(): up to cap bytes into buf; n == 0 is the end of
// the input. False when reading failed. Waits for input also when the stream
// is in non-blocking mode.
bool ReadStdin(char* buf, std::size_t cap, std::size_t& n);

}  // namespace console
