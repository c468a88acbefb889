// A POSIX process ends with its own status whatever its threads are doing.

#include "cmd/orvello/tasks.h"

namespace orvello {

void noteTaskEnding() {}
void awaitEndingTasks() {}

}  // namespace orvello
