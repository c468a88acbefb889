#include "cmd/orvello/entry.h"
#include "internal/proc/proc.h"

int main(int argc, char** argv) { orvello::Main(proc::processArgs(argc, argv)); }
