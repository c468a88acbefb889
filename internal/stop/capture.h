// Between the platform-neutral source and the platform's signal delivery.
#pragma once

#include "internal/errs/errs.h"

namespace stop::detail {

// Called under the capture lifecycle lock when the first capturing source
// appears and when the last one goes: install and remove the platform's
// handling of interrupts and termination requests. removeCapture returns
// once the handling of an interrupt already under way has ended (bounded),
// so that the process can end right after it.
errs::Error installCapture();
void removeCapture();

// The same for hang-ups, while at least one capturing source takes them.
// Called under the lifecycle lock, after installCapture and before
// removeCapture.
errs::Error installHangUpCapture();
void removeHangUpCapture();

// Called by the platform code when an interrupt or termination request
// arrives; cancels every capturing source. False when there was none (the
// event may then take its default course). Never from a signal handler.
bool cancelCaptured();
// The same for a hang-up: only the sources that take hang-ups.
bool cancelHangUp();

}  // namespace stop::detail
