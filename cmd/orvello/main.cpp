#include "cmd/orvello/entry.h"
#include "cmd/orvello/flags.h"
#include "internal/console/console.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor that could land on a missing stream's number.
  console::OpenStandardStreams();
  orvello::Main(orvello::processArgs(argc, argv));
}
