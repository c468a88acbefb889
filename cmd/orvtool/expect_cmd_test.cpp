// The commands' -expect: rules read from the command line, judged over
// recordings, and the usage errors of malformed ones.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"
#include "internal/testsupport/wire.h"

namespace orvtool {
namespace {

// A 1005 of station `id`: the message number, the ID, the rest zero.
testsupport::Bytes station1005(int id) {
  std::vector<std::uint8_t> p(19, 0);
  // The message number takes the first 12 bits and the station ID the next 12. 1005 is 0x3ED, so
  // station 7 gives 3E D0 07. An id above 4095 would spill into the message number.
  p[0] = 0x3E;
  p[1] = static_cast<std::uint8_t>(0xD0 | (id >> 8));
  p[2] = static_cast<std::uint8_t>(id);
  return testsupport::RTCMFrame(std::span<const std::uint8_t>(p));
}

// The input holds two 1005 frames of station 7, a 1033 and a 1230. None of these carries
// observations, so a rule with a period has no epochs to be timed by and fails, while plain
// presence rules can still pass.
TEST(ExpectScan, JudgesEachFileAndSetsTheStatus) {
  const testsupport::Bytes bytes = testsupport::Cat({station1005(7), testsupport::RTCMMessage(1033), station1005(7),
                                                     testsupport::RTCMMessage(1230)});
  // Built from the byte range because the frames contain zero bytes, at which a C string would
  // end.
  const std::string input(bytes.begin(), bytes.end());
  // The entries of `lines` are searched for as substrings. The first case gives its whole block as
  // one string, which also fixes the order of the rules and the width of the columns.
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-expect", "1005,station=7,1230"},
       kExitOK,
       {"Expectations\n"
        "  1005       ok    2 frames\n"
        "  station=7  ok    2 1005/1006 frames, all station 7\n"
        "  1230       ok    1 frame\n"}},
      {{"-expect=1077,station=8,1005@1s"},
       kExitProblems,
       {"  1077       FAIL  no frame\n", "  station=8  FAIL  2 1005/1006 frames, 2 of other stations (7)\n",
        "  1005@1s    FAIL  2 frames, but the recording has no observation epochs"}},
  };
  for (const auto& c : cases) {
    const testing::Ran r = testing::Run(CmdScan, c.args, input);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& l : c.lines) EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n---\n" << r.out;
  }

  // One rule that passes and one that fails: the failure alone decides the status, and the JSON
  // lists both in the order given.
  const testing::Ran j = testing::Run(CmdScan, {"-json", "-expect", "1005,1077"}, input);
  EXPECT_EQ(j.status, kExitProblems);
  const auto doc = nlohmann::json::parse(j.out);
  const auto& got = doc["files"][0]["expectations"];
  // Asserted before indexing, because reading past the end of a const JSON array is undefined.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["rule"], "1005");
  EXPECT_EQ(got[0]["ok"], true);
  EXPECT_EQ(got[1]["measured"], "no frame");

  // An empty value (an unset variable) is no rule, not "judge nothing".
  const testing::Ran empty = testing::Run(CmdScan, {"-expect", ""}, input);
  EXPECT_EQ(empty.status, kExitUsage);
  EXPECT_TRUE(empty.err.starts_with("orvtool scan: -expect: no rule given")) << empty.err;

  // Standard output must stay empty, so the rule has to be refused before any report is printed.
  // The message is compared whole, including the pointer to the help that UsageError appends.
  const testing::Ran bad = testing::Run(CmdScan, {"-expect", "1005@fast"}, input);
  EXPECT_EQ(bad.status, kExitUsage);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "orvtool scan: -expect: rule \"1005@fast\": period fast: parse error (write it as 1s, 500ms or 10s)\n"
            "Run 'orvtool help scan' for usage.\n");
}

TEST(ExpectScan, ARecordingIsTimedByItsEpochs) {
  // GPS MSM4 at 0, 1, 2 and 4 s of the week: the one of 3 s is missing.
  std::vector<testsupport::Bytes> parts = {station1005(7)};
  // The times are in milliseconds. Each message has five satellites with one signal at 41 dB-Hz,
  // so four epochs give the 20 signals of the median.
  for (std::uint32_t s : {0u, 1u, 2u, 4u}) {
    parts.push_back(testsupport::RTCMFrame(testsupport::MSMPayload(1074, 1000 * s, {1, 2, 3, 4, 5}, {2},
                                                                   std::vector<double>(5, 41))));
  }
  testsupport::Bytes bytes;
  for (const auto& p : parts) bytes.insert(bytes.end(), p.begin(), p.end());
  // The limit is one and a half periods, 1.50 s for @1s. The step from 2 to 4 s is 2.00 s, so
  // 1074@1s fails and 1074@2s passes. The single 1005 comes before the first epoch and is not
  // followed by another up to 4 s, hence its 4.00 s. A value equal to its bound passes, as 41 does
  // for cn0>=41.
  const testing::Ran r = testing::Run(CmdScan, {"-expect", "1005@1s,1074@1s,1074@2s,sats>=5,GPS>=6,cn0>=41"},
                                      std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(r.status, kExitProblems) << r.err;
  for (const char* line : {
           "  1005@1s  FAIL  1 frame, longest gap 4.00 s after the last (limit 1.50 s)\n",
           "  1074@1s  FAIL  4 frames, longest gap 2.00 s (limit 1.50 s)\n",
           "  1074@2s  ok    4 frames, longest gap 2.00 s\n",
           "  sats>=5  ok    fewest per epoch: GPS 5 over 4 epochs\n",
           "  GPS>=6   FAIL  fewest per epoch 5 (below 6 in 4 of 4 epochs)\n",
           "  cn0>=41  ok    median 41 dB-Hz of 20 signals\n",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;
  }
}

// Verdicts on the shared captures, as an independent decoder (convbin) reads
// them: legacy observations count, an undated first epoch does not stretch
// the span, and one constellation's time scale moves no other type's rule.
TEST(ExpectScan, CapturesAreJudgedByWhatTheyHold) {
  const std::string dir = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/";
  const testsupport::Bytes legacy = testsupport::ReadBytes(dir + "gnssconv_switch-legacy-msm-legacy-msm.rtcm");
  // The slice below takes the first 45000 bytes, which would run past the end of a shorter file.
  ASSERT_GT(legacy.size(), 45000u);
  // Declared outside the loop, since the file written into it is scanned there.
  const testing::TempDir tmp;
  // 1004 and 1012 only; it opens with a 1012 whose time of day has no day.
  const std::string legacyPart = tmp.Write("legacy.rtcm", std::string(legacy.begin(), legacy.begin() + 45000));
  const struct {
    std::string file;
    std::string rules;
    std::vector<std::string> lines;
  } cases[] = {
      {legacyPart,
       "GPS>=10,GLONASS>=8,cn0>=40,1004@1s,1012@1s,1033@10s",
       {"  GPS>=10     ok    fewest per epoch 10 over 131 epochs\n",
        "  GLONASS>=8  ok    fewest per epoch 8 over 132 epochs\n",
        "  cn0>=40     ok    median 42.5 dB-Hz of 4758 signals\n",
        "  1004@1s     ok    132 frames, longest gap 1.00 s\n", "  1012@1s     ok    132 frames, longest gap 1.00 s\n",
        "  1033@10s    ok    27 frames, longest gap 5.00 s\n",
        "GPS seconds of week 308819.000 to 308951.000 (132.000 s)\n"}},
      {dir + "rtklib_GMSD7_20121014.rtcm3",
       "1077@1s,1127@1s",
       {"  1077@1s  ok    257 frames, longest gap 1.00 s\n", "  1127@1s  ok    257 frames, longest gap 1.00 s\n",
        "  257 epochs, "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const testing::Ran r = testing::Run(CmdScan, {"-expect", c.rules, c.file});
    // One failed rule would turn the status into kExitProblems, so this holds all the rules of a
    // case to ok. A period is an upper bound: 1033 comes at most 5 s apart and satisfies @10s.
    EXPECT_EQ(r.status, kExitOK) << r.err;
    for (const std::string& l : c.lines) EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n---\n" << r.out;
  }
}

// A recording followed by one of earlier times (a splice): the rate is judged
// in the order of arrival, so the stretch without a 1005 after the splice is
// a gap however the times run.
TEST(ExpectScan, TimeRunningBackIsASpliceNotAnEndToGaps) {
  testsupport::Bytes bytes;
  // Appends to the shared buffer, so the order of the calls is the order of arrival in the
  // recording.
  auto epoch = [&bytes](std::uint32_t s) {
    const testsupport::Bytes f = testsupport::RTCMFrame(testsupport::MSMPayload(1074, 1000 * s, {1, 2, 3, 4, 5}, {2},
                                                                                std::vector<double>(5, 41)));
    bytes.insert(bytes.end(), f.begin(), f.end());
  };
  for (std::uint32_t s = 1000; s < 1020; ++s) {
    // Gives a 1005 ahead of the epochs 1000, 1005, 1010 and 1015, which are the four frames
    // expected below.
    if (s % 5 == 0) {
      const testsupport::Bytes f = station1005(7);
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    epoch(s);
  }
  for (std::uint32_t s = 0; s < 20; ++s) epoch(s);  // 1000 s earlier, no 1005
  // After the last 1005 the first part runs on to 1019 and the second adds 0 to 19, so the gap of
  // 24.0 s passes the limit of 15.0 s. Subtracting the times, 19 - 1015, would give a negative
  // number and hide it. For 1074 the jump back is no gap: its 40 frames stay 1.00 s apart.
  const testing::Ran r = testing::Run(CmdScan, {"-expect", "1005@10s,1074@1s"},
                                      std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(r.status, kExitProblems) << r.err;
  for (const char* line : {
           "  1005@10s  FAIL  4 frames, longest gap 24.0 s after the last (limit 15.0 s)\n",
           "  1074@1s   ok    40 frames, longest gap 1.00 s\n",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;
  }
}

// The first two cases have a rule that cannot be read; the third has a good rule but lacks -watch.
// The test never creates f.cmd, so send must complain about the options before it needs the file.
TEST(ExpectArgs, MonitorAndSendRefuseMalformedRulesAndSendWantsAWatch) {
  const struct {
    CommandFn command;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {CmdMonitor, {"-d", "/dev/null", "-expect", "sats>=99"}, "orvtool monitor: -expect: rule \"sats>=99\""},
      {CmdSend,
       {"-d", "/dev/null", "-watch", "5s", "-expect", "gps>", "f.cmd"},
       "orvtool send: -expect: rule \"gps>\""},
      {CmdSend, {"-d", "/dev/null", "-expect", "1005", "f.cmd"}, "orvtool send: -expect needs -watch DUR"},
  };
  for (const auto& c : cases) {
    const testing::Ran r = testing::Run(c.command, c.args);
    EXPECT_EQ(r.status, kExitUsage) << c.err;
    // Only the start of the message is fixed, up to the quoted rule, which leaves the wording of
    // the reason free.
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_NE(r.err.find("Run 'orvtool help "), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace orvtool
