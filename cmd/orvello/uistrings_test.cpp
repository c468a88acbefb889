/*
 * Checks how the interface texts are chosen, parsed and loaded. The detectLanguage and
 * parseUIStream tests work on values in memory, through a fake environment and a string stream.
 * The LoadUIStrings tests write real files, and they run in a temporary current directory because
 * the loader looks for conf/ relative to it. ShippedTexts also reads conf/ relative to the current
 * directory but without that fixture, so it has to be started where the shipped files are.
 * Throughout, a failed load must return both an error and a complete set of texts.
 */
#include "cmd/orvello/uistrings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "internal/testsupport/tempdir.h"

namespace orvello {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh empty directory made the current one.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Enter(); }
  void TearDown() override {
    std::error_code ec;
    // UnreadableFiles takes all rights from conf, and without them the directory could not be
    // emptied for removal. The error code form keeps this from throwing in tests that never made a
    // conf.
    fs::permissions(dir_.Path() / "conf", fs::perms::owner_all, ec);
  }
  // Binary mode keeps the bytes as given, so a line feed is not turned into CRLF on a platform
  // that would do so.
  static void write(const std::string& path, const std::string& content) {
    // A bare name such as "conf", used by the case where conf is a plain file, has an empty parent
    // path. The current directory stands in for it and already exists, so nothing is created.
    fs::create_directories(fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

 private:
  testsupport::TempDir dir_{"orvello-ui"};
};

// The returned function owns a copy of the map, so it may outlive the argument. An unset variable
// reads as an empty string, which makes unset and set-to-empty the same to the code under test.
envLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// A path written with '/' in the platform's form.
std::string P(std::string s) { return testsupport::Native(std::move(s)); }

// Parsing starts from the built-in texts, so a key that the content lacks comes back with its
// built-in value.
std::pair<uiStrings, errs::Error> parseText(const std::string& content) {
  std::istringstream in(content);
  return parseUIStream(in, uiStrings{});
}

// The part compared with the language runs from the first underscore to the last dot:
// app_zh_cn.ini gives "zh_cn" and app_en.x.ini gives "en.x". That is why LANG=zh_CN, which asks
// for "cn", passes over app_zh_cn.ini.
TEST(DetectLanguage, ChoosesByEnvironment) {
  const std::vector<std::string> cnEn = {"conf/app_cn.ini", "conf/app_en.ini"};
  // The plain file comes first because the fallback is the first entry: a result of app_en.ini can
  // then come only from a match.
  const std::vector<std::string> plainEn = {"conf/app.ini", "conf/app_en.ini"};
  const std::vector<std::string> zhCn = {"conf/app_cn.ini", "conf/app_zh_cn.ini"};
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"LANG zh picks cn", cnEn, {{"LANG", "zh_CN.UTF-8"}}, "conf/app_cn.ini"},
      {"LANG upper-case ZH", cnEn, {{"LANG", "ZH_TW"}}, "conf/app_cn.ini"},
      {"APP_LANG beats LANG, lower-cased", cnEn, {{"APP_LANG", "EN"}, {"LANG", "zh_CN.UTF-8"}}, "conf/app_en.ini"},
      {"unknown APP_LANG takes the first", cnEn, {{"APP_LANG", "fr"}, {"LANG", "zh_CN.UTF-8"}}, "conf/app_cn.ini"},
      {"no variables means en", plainEn, {}, "conf/app_en.ini"},
      {"other LANG means en", cnEn, {{"LANG", "de_DE.UTF-8"}}, "conf/app_en.ini"},
      {"no match takes the first", plainEn, {{"APP_LANG", "de"}}, "conf/app.ini"},
      {"second part after the first underscore", zhCn, {{"APP_LANG", "zh_cn"}}, "conf/app_zh_cn.ini"},
      {"cn does not match zh_cn", {"conf/app_zh_cn.ini", "conf/app_cn.ini"}, {{"LANG", "zh_CN"}}, "conf/app_cn.ini"},
      {"file name case matters", {"conf/app_EN.ini", "conf/app_x.ini"}, {{"APP_LANG", "en"}}, "conf/app_EN.ini"},
      {"extension is from the last dot",
       {"conf/app_a.ini", "conf/app_en.x.ini"},
       {{"APP_LANG", "en.x"}},
       "conf/app_en.x.ini"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the row's name tells which one
    // failed.
    EXPECT_EQ(detectLanguage(c.files, envOf(c.env)), c.want) << c.name;
  }
}

TEST(ParseUIStream, SectionAndKeyRules) {
  // Expected wherever a row must leave a text untouched. An empty string in the table means
  // something else: the file set the text to nothing.
  const uiStrings builtIn;
  struct Case {
    const char* name;
    std::string content;
    std::string select;  // expected SelectPrompt
    std::string base;    // expected BaseLabel
  } cases[] = {
      {"keys are case-insensitive, empty value kept", "[UI]\nRES1 = Mode?\nres2=\n", "Mode?", ""},
      {"lower-case header opens the section", "[ui]\nres1=a\n", "a", builtIn.BaseLabel},
      {"other sections ignored", "[General]\nres1=a\n[UI]\nres2=b\n[Other]\nres1=c\n", builtIn.SelectPrompt, "b"},
      {"blanks inside brackets open nothing", "[ UI ]\nres1=a\n", builtIn.SelectPrompt, builtIn.BaseLabel},
      {"lines before any header ignored", "res1=a\n[UI]\n", builtIn.SelectPrompt, builtIn.BaseLabel},
      {"byte-order mark hides the header", "\xEF\xBB\xBF[UI]\nres1=a\n", builtIn.SelectPrompt, builtIn.BaseLabel},
      {"later key wins, sections merge", "[UI]\nres1=a\n[x]\n[UI]\nres1=b\n", "b", builtIn.BaseLabel},
      {"split at the first =", "[UI]\nres1 = a=b = c \n", "a=b = c", builtIn.BaseLabel},
      {"comments and lines without =", "[UI]\n# res1=a\n;res1=b\nres1\n  #x=y\n", builtIn.SelectPrompt,
       builtIn.BaseLabel},
      {"CRLF and no final line feed", "[UI]\r\nres1=a\r\nres2=b", "a", "b"},
      // Ideographic space, no-break space and em space around the parts.
      {"Unicode white space trimmed", "\u3000[UI]\u00A0\n\tres1\u2003=\u3000模式\r\n", "模式", builtIn.BaseLabel},
      {"header needs both brackets", "[UI\nres1=a\n", builtIn.SelectPrompt, builtIn.BaseLabel},
  };
  // In the row for the first =, "res1 = a=b = c " splits into the key "res1" and the value "a=b =
  // c": blanks go from the ends of both parts, while later equals signs and inner blanks stay.
  for (const Case& c : cases) {
    auto [ui, err] = parseText(c.content);
    // Odd lines are skipped rather than reported, so no row here may produce an error.
    EXPECT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(ui.SelectPrompt, c.select) << c.name;
    EXPECT_EQ(ui.BaseLabel, c.base) << c.name;
  }
}

TEST(ParseUIStream, AllKeysAndUnknownKeys) {
  // The keys come in reverse order to show that a text is found by its key and not by its
  // position. The unknown res6 and res are passed over without an error.
  auto [ui, err] = parseText("[UI]\nres5=e\nres4=d\nres3=c\nres2=b\nres1=a\nres6=f\nres=g\n");
  ASSERT_FALSE(err);
  uiStrings want;
  want.SelectPrompt = "a";
  want.BaseLabel = "b";
  want.RoverLabel = "c";
  want.InputPrompt = "d";
  want.CustomLabel = "e";
  EXPECT_EQ(ui, want);
}

TEST(ParseUIStream, LineLengthLimit) {
  // 65535 bytes before the line feed fit; one more is too long, wherever the
  // line is and even at the end of the input without a line feed.
  const std::string fits = "[UI]\nres1=a\nres2=" + std::string(65535 - 5, 'x') + "\n";
  auto [ui, err] = parseText(fits);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(ui.SelectPrompt, "a");
  // The five bytes of "res2=" count towards the line, which leaves 65535 - 5 = 65530 for the
  // value.
  EXPECT_EQ(ui.BaseLabel.size(), 65530u);

  // The second input has 65535 letters and a carriage return, 65536 bytes before the line feed:
  // the carriage return counts towards the limit although it is trimmed from values.
  for (const std::string& tooLong :
       {"[UI]\nres1=a\n" + std::string(65536, 'x') + "\n", "[UI]\nres1=a\n" + std::string(65535, 'x') + "\r\n",
        "[UI]\nres1=a\n" + std::string(70000, 'x')}) {
    auto [ui2, err2] = parseText(tooLong);
    ASSERT_TRUE(err2);
    EXPECT_EQ(err2.Message(), "bufio.Scanner: token too long");
    EXPECT_EQ(ui2, uiStrings{}) << "values read before the error must be dropped";
  }
}

TEST(ParseUIStream, BinaryContentIsHarmless) {
  using namespace std::string_literals;
  // The s suffix keeps the text whole, since a plain literal would end at its first NUL. The value
  // of res1 keeps its invalid UTF-8 and loses just the carriage return. "[x]" then closes the
  // section, and the NUL before "[UI]" stops that line from being a header, so res2 is ignored.
  auto [ui, err] = parseText("[UI]\nres1=\0\xff\xfe\x80\x01[]=\r\n\xc3\n=\n[\n]\n[x]\n\0[UI]\nres2=x\n"s);
  EXPECT_FALSE(err);
  EXPECT_EQ(ui.SelectPrompt, "\0\xff\xfe\x80\x01[]="s);
  EXPECT_EQ(ui.BaseLabel, uiStrings{}.BaseLabel);
}

TEST(ParseUIStream, StartsFromGivenDefaults) {
  uiStrings defaults;
  defaults.RoverLabel = "R";
  std::istringstream in("[UI]\nres1=a\n");
  // The caller's values, not the built-in ones, are the starting point: "R" survives because the
  // content has no res3.
  auto [ui, err] = parseUIStream(in, defaults);
  ASSERT_FALSE(err);
  EXPECT_EQ(ui.RoverLabel, "R");
  EXPECT_EQ(ui.SelectPrompt, "a");
}

using LoadUIStrings = TempDirTest;

TEST_F(LoadUIStrings, ReadsTheFileForTheLanguage) {
  write("conf/app_cn.ini", "[UI]\nres1=请选择\n");
  write("conf/app_en.ini", "[UI]\nres1=Pick\n");
  auto [cn, cnErr] = loadUIStrings(envOf({{"LANG", "zh_CN.UTF-8"}}));
  EXPECT_FALSE(cnErr) << cnErr.Message();
  EXPECT_EQ(cn.SelectPrompt, "请选择");
  // A file need not be complete: a text it leaves out keeps its built-in value.
  EXPECT_EQ(cn.BaseLabel, uiStrings{}.BaseLabel);

  auto [en, enErr] = loadUIStrings(envOf({{"APP_LANG", "EN"}, {"LANG", "zh_CN.UTF-8"}}));
  EXPECT_FALSE(enErr);
  EXPECT_EQ(en.SelectPrompt, "Pick");
}

// The caller can go on with the returned texts whatever went wrong. In the last row res1 was read
// before the long line and must still be dropped; that line is a comment, so the length limit
// holds for ignored lines too.
TEST_F(LoadUIStrings, FailuresGiveBuiltInTexts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path, content ("/" at the end: a directory)
    std::string wantErr;
  } cases[] = {
      {"no conf directory", {}, "no app*.ini files found under conf/"},
      {"file name case matters", {{"conf/App_en.ini", "[UI]\nres1=a\n"}}, "no app*.ini files found under conf/"},
      {"conf is a file", {{"conf", "x"}}, "no app*.ini files found under conf/"},
      {"wrong extension", {{"conf/app_en.ini.bak", "[UI]\nres1=a\n"}}, "no app*.ini files found under conf/"},
      {"chosen file too long",
       {{"conf/app_en.ini", "[UI]\nres1=a\n" + std::string(65536, ';')}},
       "bufio.Scanner: token too long"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // The rows share one temporary directory, so whatever the previous row left as conf, a folder
    // or a plain file, has to go first.
    fs::remove_all("conf", ec);
    for (const auto& [path, content] : c.files) write(path, content);
    auto [ui, err] = loadUIStrings(envOf({}));
    EXPECT_EQ(ui, uiStrings{}) << c.name;
    EXPECT_EQ(err.Message(), c.wantErr) << c.name;
  }
}

TEST_F(LoadUIStrings, DirectoryNamedLikeTheFile) {
  // The name fits the search, so the directory is chosen and the failure comes only when it is
  // used as a file. The test asks for the path in the message and leaves the system's wording
  // open.
  fs::create_directories("conf/app_en.ini");
  auto [ui, err] = loadUIStrings(envOf({}));
  EXPECT_EQ(ui, uiStrings{});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(P("conf/app_en.ini: ")), std::string::npos) << err.Message();
}

TEST_F(LoadUIStrings, UnreadableFiles) {
  write("conf/app_en.ini", "[UI]\nres1=a\n");
  fs::permissions("conf/app_en.ini", fs::perms::none);
  // A superuser can read a file with no permission bits, and then there is no failure to observe.
  if (std::ifstream("conf/app_en.ini").is_open()) GTEST_SKIP() << "permissions do not restrict this user";
  // This check has to come before conf itself is locked: after that the search no longer finds the
  // file and the message is a different one.
  auto [ui, err] = loadUIStrings(envOf({}));
  EXPECT_EQ(ui, uiStrings{});
  EXPECT_EQ(err.Message(), P("open conf/app_en.ini: permission denied"));

  // An unlistable conf holds no files as far as the search can tell.
  fs::permissions("conf", fs::perms::none);
  auto [ui2, err2] = loadUIStrings(envOf({}));
  EXPECT_EQ(ui2, uiStrings{});
  EXPECT_EQ(err2.Message(), "no app*.ini files found under conf/");
}

TEST(ParseUIStrings, MissingFile) {
  uiStrings defaults;
  defaults.BaseLabel = "B";
  auto [ui, err] = parseUIStrings("no-such-dir/app_en.ini", defaults);
  // On a file that cannot be opened the caller's defaults come back unchanged, here with "B" still
  // in place.
  EXPECT_EQ(ui, defaults);
  ASSERT_TRUE(err);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // reason after the colon comes from the system and is not compared.
  EXPECT_EQ(err.Message().rfind("open no-such-dir/app_en.ini: ", 0), 0u) << err.Message();
}

TEST(ShippedTexts, BothLanguagesSetEveryText) {
  for (const char* name : {"app_en.ini", "app_cn.ini"}) {
    auto [ui, err] = parseUIStrings(std::string("conf/") + name, uiStrings{});
    ASSERT_FALSE(err) << name << ": " << err.Message();
    for (const std::string* text :
         {&ui.SelectPrompt, &ui.BaseLabel, &ui.RoverLabel, &ui.InputPrompt, &ui.CustomLabel}) {
      // The parser keeps an empty value, so a key with nothing after its equals sign would show up
      // here.
      EXPECT_FALSE(text->empty()) << name;
    }
    if (std::string(name) == "app_en.ini") {
      // The English file and the built-in texts must stay equal: a change to one needs the same
      // change to the other.
      EXPECT_EQ(ui, uiStrings{});
    } else {
      EXPECT_NE(ui.SelectPrompt, uiStrings{}.SelectPrompt);
    }
  }
}

}  // namespace
}  // namespace orvello
