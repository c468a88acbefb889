/*
 * Runs the locale check over a table of variable triples, covering both spellings, unset and empty
 * values, and precedence.
 */
#include "internal/termview/display.h"

#include <gtest/gtest.h>

namespace termview {
namespace {

TEST(LocaleIsUTF8, TheFirstVariableThatIsSetDecides) {
  struct Case {
    const char *all, *ctype, *lang;
    bool want;
  };
  // The "C" row wants false although LANG names UTF-8; in the next row the empty string is passed
  // over for ctype.
  const Case cases[] = {
      {nullptr, nullptr, "en_GB.UTF-8", true}, {nullptr, nullptr, "de_DE.utf8", true},
      {"C", nullptr, "en_GB.UTF-8", false},    {"", "C.UTF-8", "C", true},
      {nullptr, nullptr, nullptr, false},      {nullptr, nullptr, "POSIX", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
                                      << (c.lang ? c.lang : "-"));
    EXPECT_EQ(LocaleIsUTF8(c.all, c.ctype, c.lang), c.want);
  }
}

}  // namespace
}  // namespace termview
