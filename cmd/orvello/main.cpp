#include "cmd/orvello/entry.h"
#include "internal/console/console.h"
#include "internal/proc/proc.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor that could land on a missing stream's number.
  console::OpenStandardStreams();
  orvello::Main(proc::processArgs(argc, argv));
}
