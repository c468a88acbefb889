// Paths are cleaned, joined and named by text alone, with either platform's
// rules on every platform.
#include "internal/fsys/path.h"

#include <gtest/gtest.h>

namespace fsys {
namespace {

TEST(CleanPath, LexicalRules) {
  struct Case {
    char sep;
    const char* in;
    const char* want;
  } cases[] = {
      {'/', "", "."},
      {'/', "abc/def", "abc/def"},
      {'/', ".", "."},
      {'/', "..", ".."},
      {'/', "../../abc", "../../abc"},
      {'/', "/", "/"},
      {'/', "abc/", "abc"},
      {'/', "./", "."},
      {'/', "abc//def//ghi", "abc/def/ghi"},
      {'/', "///abc//", "/abc"},
      {'/', "/./abc/def", "/abc/def"},
      {'/', "./conf/a.cmd", "conf/a.cmd"},
      {'/', "abc/def/ghi/../jkl", "abc/def/jkl"},
      {'/', "abc/def/../ghi/../jkl", "abc/jkl"},
      {'/', "abc/def/../..", "."},
      {'/', "/abc/def/../../..", "/"},
      {'/', "abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {'/', "/../abc", "/abc"},
      {'/', "abc//./../def", "def"},
      {'/', "abc/../../././../def", "../../def"},
      {'/', "a\\b/..\\c", "a\\b/..\\c"},
      {'\\', "", "."},
      {'\\', "/", "\\"},
      {'\\', "conf/a.cmd", "conf\\a.cmd"},
      {'\\', ".\\x.cmd", "x.cmd"},
      {'\\', "abc\\def\\..\\..\\..", ".."},
      {'\\', "c:", "c:."},
      {'\\', "c:\\", "c:\\"},
      {'\\', "c:\\abc\\def\\..\\..", "c:\\"},
      {'\\', "c:..\\abc", "c:..\\abc"},
      {'\\', "c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
      {'\\', "c:\\..\\abc", "c:\\abc"},
      {'\\', "//host/share/foo/../baz", "\\\\host\\share\\baz"},
      {'\\', "\\\\host\\share\\foo\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
      {'\\', "\\\\a\\b", "\\\\a\\b"},
      {'\\', "//abc", "\\\\abc"},
      {'\\', "//abc//", "\\\\abc\\\\"},
      {'\\', "\\\\.\\C:\\a\\..\\..\\bar", "\\\\.\\C:\\bar"},
      {'\\', "\\\\?\\C:\\", "\\\\?\\C:\\"},
      {'\\', "a/../c:", ".\\c:"},
      {'\\', "a\\..\\..\\c:", "..\\c:"},
      {'\\', "foo:bar", "foo:bar"},
      {'\\', "\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in, c.sep), c.want) << "'" << c.sep << "' " << c.in;
  }
}

TEST(PathHelpers, JoinBaseAndExtension) {
  EXPECT_EQ(JoinPath("conf", "a.cmd", '/'), "conf/a.cmd");
  EXPECT_EQ(JoinPath(".", "a.cmd", '/'), "a.cmd");
  EXPECT_EQ(JoinPath("conf/", "/a.cmd", '/'), "conf/a.cmd");
  EXPECT_EQ(JoinPath("", "", '/'), "");
  EXPECT_EQ(JoinPath("", "a/", '/'), "a");
  EXPECT_EQ(JoinPath("conf", "a.cmd", '\\'), "conf\\a.cmd");
  EXPECT_EQ(JoinPath("C:", "f", '\\'), "C:f");
  EXPECT_EQ(JoinPath("\\", "\\\\host", '\\'), "\\host");

  struct Case {
    char sep;
    const char* path;
    const char* base;
    const char* ext;
  } cases[] = {
      {'/', "conf/app_en.ini", "app_en.ini", ".ini"},
      {'/', "conf/app", "app", ""},
      {'/', "a.b/c", "c", ""},
      {'/', "dir/", "dir", ""},
      {'/', "", ".", ""},
      {'/', "///", "/", ""},
      {'/', "a\\b.x", "a\\b.x", ".x"},
      {'\\', "conf\\app_cn.ini", "app_cn.ini", ".ini"},
      {'\\', "c:/x/app.ini", "app.ini", ".ini"},
      {'\\', "c:", "\\", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path, c.sep), c.base) << c.path;
    EXPECT_EQ(Extension(c.path, c.sep), c.ext) << c.path;
  }
}

}  // namespace
}  // namespace fsys
