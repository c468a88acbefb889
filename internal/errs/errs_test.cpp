#include "internal/errs/errs.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace errs {
namespace {

TEST(Error, WrapChainsTextAndIdentity) {
  Error root = Error::New("hex string has odd length");
  Error outer = Error::Wrap("line 3", root);
  EXPECT_EQ(outer.Message(), "line 3: hex string has odd length");
  EXPECT_TRUE(outer.Is(root));
  EXPECT_EQ(outer.Cause(), root);
  // Same text is not the same error: sentinels are compared by identity.
  EXPECT_FALSE(outer.Is(Error::New("hex string has odd length")));
  EXPECT_FALSE(Error::Wrap("ctx", Error()));
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error().Message(), "");
}

TEST(Error, SystemErrorsReadLikeTheRuntimeTable) {
  Error e = FromErrno(ENOENT);
  EXPECT_EQ(e.Message(), "no such file or directory");
  EXPECT_EQ(e.Code(), ENOENT);
  EXPECT_TRUE(Error::Wrap("x", EndOfStream()).Is(EndOfStream()));
  EXPECT_EQ(EndOfStream().Message(), "EOF");
}

}  // namespace
}  // namespace errs

namespace errs {
namespace {

// Two unrelated families whose numbers overlap each other and errno values,
// as the packages' own enums do.
enum class portFault { kBusy = 1, kGone = 2 };
enum class fileFault { kOpen = 1, kRead = 2 };

TEST(Kind, IsFoundThroughEveryLayerAndNeverByNumber) {
  struct Case {
    const char* name;
    Error made;
  };
  const Case cases[] = {
      {"new", Error::New("Serial port busy", portFault::kBusy)},
      {"new with errno", Error::New("Serial port busy", portFault::kBusy, EPERM)},
      {"wrap", Error::Wrap("Serial port busy", FromErrno(EBUSY), portFault::kBusy)},
      {"with cause", Error::WithCause("busy (see cause)", FromErrno(EBUSY), portFault::kBusy)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.made.Message();
    const Error twice = Error::Wrap("open serial port", Error::Wrap("device COM3", c.made));
    EXPECT_EQ(twice.Message(), "open serial port: device COM3: " + text);
    for (const Error& e : {c.made, twice}) {
      EXPECT_TRUE(e.Is(portFault::kBusy));
      EXPECT_FALSE(e.Is(portFault::kGone));
      ASSERT_TRUE(e.As<portFault>().has_value());
      EXPECT_EQ(*e.As<portFault>(), portFault::kBusy);
      // Same number, other family: fileFault::kOpen is 1 like portFault::kBusy.
      EXPECT_FALSE(e.Is(fileFault::kOpen));
      EXPECT_FALSE(e.As<fileFault>().has_value());
    }
  }
}

TEST(Kind, SystemNumbersAndTextsAreNoKind) {
  // EPERM is 1 and ENOENT 2, the numbers of kBusy and kGone; the text of a
  // kind's error, made without the kind, is no kind either.
  const Error none[] = {
      FromErrno(EPERM),
      Error::Wrap("open serial port", FromErrno(ENOENT)),
      Error::New("Serial port busy", static_cast<int>(portFault::kBusy)),
      Error::New("Serial port busy"),
      Error::Wrap("ctx", Error::New("x", fileFault::kOpen), portFault::kBusy).Cause(),
      Error(),
  };
  for (const Error& e : none) {
    SCOPED_TRACE(e.Message());
    EXPECT_FALSE(e.Is(portFault::kBusy));
    EXPECT_FALSE(e.Is(portFault::kGone));
    EXPECT_FALSE(e.As<portFault>().has_value());
  }
  // Wrapping no error with a kind is still no error.
  EXPECT_FALSE(Error::Wrap("ctx", Error(), portFault::kGone));
}

TEST(Kind, OutermostOfAFamilyWinsAndFamiliesStack) {
  const Error inner = Error::Wrap("open /dev/x", FromErrno(ENOENT), fileFault::kOpen);
  const Error mid = Error::Wrap("Serial port not found", inner, portFault::kGone);
  const Error outer = Error::Wrap("retry", Error::Wrap("again", mid, portFault::kBusy));
  EXPECT_EQ(*outer.As<portFault>(), portFault::kBusy);
  EXPECT_EQ(*outer.As<fileFault>(), fileFault::kOpen);
  EXPECT_TRUE(outer.Is(portFault::kGone));
  EXPECT_TRUE(outer.Is(fileFault::kOpen));
  EXPECT_FALSE(outer.Is(fileFault::kRead));
  EXPECT_EQ(outer.Code(), 0);
  EXPECT_EQ(inner.Cause().Code(), ENOENT);
}

}  // namespace
}  // namespace errs
