/*
 * Keeps one shared error for over-long lines, built on first call.
 */
#include "internal/text/lines.h"

namespace text {

const errs::Error& ErrLineTooLong() {
  static const errs::Error err = errs::Error::New("bufio.Scanner: token too long");
  return err;
}

}  // namespace text
