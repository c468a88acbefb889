#include "cmd/orvello/entry.h"
#include "cmd/orvello/flags.h"

int main(int argc, char** argv) { orvello::Main(orvello::processArgs(argc, argv)); }
