#include "internal/errs/errs.h"

#include <cerrno>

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
