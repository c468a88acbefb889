/*
 * Runs the scan command on recorded captures and on streams built in memory, and checks what it
 * prints, both as text and as JSON. A test passes CmdScan an argument list, and for "-" a string
 * as standard input, then looks for exact fragments of the text or parses the -json output. The
 * expected figures belong to the captures, so replacing a capture, or changing wording, column
 * width or rounding in the report, breaks them. The tests share only the capture path and one
 * search helper, and can run in any order.
 */
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/orvtool/commands.h"
#include "cmd/orvtool/io_testhelp.h"

namespace orvtool {
namespace {

using testing::Ran;

// Ends in a slash so that a bare file name can be appended.
const std::string kCaptures = std::string(ORVELLO_SOURCE_DIR) + "/testdata/rtcm/";

// Matches anywhere in the output. A fragment ending in a newline pins the end of its line, but its
// start is pinned only if the fragment also begins with a newline.
bool has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }

TEST(Scan, ReportsTotalsTypesStationAndMSM) {
  Ran r = testing::Run(CmdScan, {kCaptures + "gnssconv_trimble.rtcm"});
  EXPECT_EQ(r.status, kExitOK) << r.err;
  // The first fragment starts at the colon because the path before it depends on the source
  // directory. The share is 122 / 70619 = 0.17%, printed as 0.2%. The GLONASS epochs are the GPS
  // ones on another clock: second 504672 of the week is day 5 at 20:11:12, and three hours more
  // less 18 leap seconds is 23:10:54.
  for (const char* line : {
           ": 70619 bytes\n",
           "  ALS packets 0, RTCM 3 frames 688, NMEA sentences 0\n",
           "  failures: ALS checksum 0, RTCM CRC 0, NMEA checksum 0\n",
           "  outside any frame: 122 bytes (0.2%)\n",
           "  1006      15          3324        67838  station position and antenna height\n",
           "  1074     153           122        70126  GPS MSM4\n",
           "  1006 station 349: ECEF X 830573.1625 m, Y -4803148.5253 m, Z 4100083.9344 m\n",
           "receiver \"TRIMBLE BD970\", firmware \"5.11,16/DEC/2015\", serial \"5716C02380\"\n",
           "  GPS     153 frames, 10 to 11 satellites, epoch 504672000 ms of week to 504824000 ms of week\n",
           "  GLONASS 153 frames, 5 to 5 satellites, epoch day 5 23:10:54.000 to day 5 23:13:26.000\n",
       }) {
    EXPECT_TRUE(has(r.out, line)) << line << "\n---\n" << r.out;
  }
  // A share of 0.2% outside any frame must not raise the warning that NoisyInputIsFlagged expects
  // for pure noise.
  EXPECT_FALSE(has(r.out, "warning"));
}

TEST(Scan, JSONHasTheSameContent) {
  Ran r = testing::Run(CmdScan, {"-json", kCaptures + "gnssconv_switch-legacy-msm-legacy-msm.rtcm"});
  // Fatal, because parsing the output of a failed run would throw and hide the message in r.err.
  ASSERT_EQ(r.status, kExitOK) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // Fatal as well: on a non-const array, indexing past the end adds a null element instead of
  // failing.
  ASSERT_EQ(doc["files"].size(), 1u);
  // Being const, f cannot gain a null member on lookup, so each key read below has to exist in the
  // report.
  const auto& f = doc["files"][0];
  EXPECT_EQ(f["bytes"], 251818);
  EXPECT_EQ(f["rtcm"]["frames"], 1559);
  EXPECT_EQ(f["rtcm"]["crc_failures"], 2);
  EXPECT_EQ(f["stations"].size(), 4u);
  EXPECT_EQ(f["station_changes"], 3);
  EXPECT_EQ(f["stations"][0]["message"], 1005);
  // Message 1005 carries no antenna height, and the report says null so that this cannot be
  // mistaken for a height of zero as a 1006 could give.
  EXPECT_TRUE(f["stations"][0]["antenna_height_m"].is_null());
  EXPECT_EQ(f["stations"][1]["station_id"], 1014);
  EXPECT_DOUBLE_EQ(f["stations"][1]["antenna_height_m"].get<double>(), 0.1302);
  bool sawSBAS = false;
  for (const auto& m : f["msm"]) sawSBAS |= m["system"] == "SBAS";
  EXPECT_TRUE(sawSBAS);
  std::uint64_t frames = 0;
  // The counts per type must add up to the frame total of 1559, so no frame is left out of the
  // type list or counted twice.
  for (const auto& t : f["rtcm"]["types"]) frames += t["count"].get<std::uint64_t>();
  EXPECT_EQ(frames, 1559u);
}

TEST(Scan, SignalsInTextAndJSON) {
  const std::string file = kCaptures + "gnssconv_trimble.rtcm";
  Ran text = testing::Run(CmdScan, {"-sats", file});
  EXPECT_EQ(text.status, kExitOK) << text.err;
  // The span is the last epoch minus the first, 504824 - 504672 = 152 s, which at one epoch a
  // second makes 153 epochs.
  for (const char* line : {
           "  153 epochs, GPS seconds of week 504672.000 to 504824.000 (152.000 s)\n",
           "  GPS      11 satellites, 4 signals, C/N0 min 29.0 median 45.0 max 57.0 dB-Hz\n",
           "    G01  1C 39.5 (153 epochs)  2X 39.8 (153 epochs)  5X 46.4 (153 epochs)\n",
       }) {
    EXPECT_TRUE(has(text.out, line)) << line << "\n---\n" << text.out;
  }
  EXPECT_FALSE(has(testing::Run(CmdScan, {file}).out, "    G01 "));  // only with -sats

  Ran js = testing::Run(CmdScan, {"-json", file});
  // Copied, not bound by reference: the parsed document is a temporary that is gone at the end of
  // this statement.
  const nlohmann::json f = nlohmann::json::parse(js.out)["files"][0];
  EXPECT_EQ(f["time"]["epochs"], 153);
  EXPECT_EQ(f["time"]["first"], 504672.0);
  EXPECT_EQ(f["time"]["span_s"], 152.0);
  EXPECT_EQ(f["time"]["incomplete"], 0);
  EXPECT_EQ(f["rtcm"]["msm_malformed"], 0);
  EXPECT_EQ(f["signal_systems"][0]["system"], "GPS");
  EXPECT_EQ(f["signal_systems"][0]["cn0_median"], 45.0);
  const nlohmann::json& g01 = f["signals"][0];
  EXPECT_EQ(g01["system"], "GPS");
  EXPECT_EQ(g01["prn"], 1);
  EXPECT_EQ(g01["signal"], "1C");
  EXPECT_EQ(g01["epochs"], 153);
  // The tolerance is half the last digit of the 39.5 that the text report shows, so any mean that
  // rounds to that figure passes.
  EXPECT_NEAR(g01["cn0_mean"].get<double>(), 39.5, 0.05);
}

// The directions come from the capture's own ephemerides and 1006; the
// figures are Debian's rtklib's (rnx2rtkp) for the same epochs, to 0.1°.
TEST(Scan, SkyFromTheStreamsEphemerides) {
  const std::string file = kCaptures + "gnssconv_dropped-packets-STR24.rtcm3";
  Ran text = testing::Run(CmdScan, {"-sats", file});
  EXPECT_EQ(text.status, kExitOK) << text.err;
  // The fragment begins at the epoch count, leaving out the satellite's name and signal strengths,
  // so it checks the directions alone.
  EXPECT_TRUE(has(text.out, "(1309 epochs)  az 226.2-232.1° el 34.6-42.3°\n")) << text.out;  // G01
  EXPECT_TRUE(has(text.out, "(1309 epochs)  az 345.2-345.2° el 46.4-46.5°\n")) << text.out;  // C01, geostationary
  // One fragment over three lines, so the heading, the count and the hidden sector must follow one
  // another directly.
  EXPECT_TRUE(has(text.out,
                  "Sky\n  39 satellites above the horizon from 719 ephemerides\n"
                  "  azimuth 240–250°: nothing tracked below 12°, 1 satellite lost\n"))
      << text.out;

  Ran js = testing::Run(CmdScan, {"-json", "-sky-every", "1m", file});
  ASSERT_EQ(js.status, kExitOK) << js.err;
  const nlohmann::json f = nlohmann::json::parse(js.out)["files"][0];
  bool sawG01 = false;
  for (const auto& t : f["sky"]) {
    // With -sky-every 1m the samples must fall on whole minutes of the week, not one minute apart
    // from an arbitrary start: 430740 = 7179 x 60. The check stands before the filter so that it
    // covers every satellite's track.
    for (const auto& s : t["track"]) EXPECT_EQ(static_cast<long>(s[0].get<double>()) % 60, 0) << t;
    if (t["system"] != "GPS" || t["prn"] != 1) continue;
    // The loop does not rely on G01's place in the list. The flag makes the test fail if G01 is
    // missing, since the checks below would then be skipped.
    sawG01 = true;
    const auto& first = t["track"][0];
    EXPECT_EQ(first[0], 430740.0);
    // The reference values are given to 0.1°, so they may be 0.05° off themselves; the tolerance
    // leaves room for that and a little more.
    EXPECT_NEAR(first[1].get<double>(), 226.3, 0.15);
    EXPECT_NEAR(first[2].get<double>(), 34.9, 0.15);
    EXPECT_TRUE(t["unobserved"].empty());
  }
  EXPECT_TRUE(sawG01);
  ASSERT_FALSE(f["cn0_by_elevation"].empty());
  const auto& c = f["cn0_by_elevation"][0];
  EXPECT_EQ(c["system"], "GPS");
  EXPECT_EQ(c["signal"], "1C");
  EXPECT_FALSE(c["bins"].empty());
  // Compares the whole array, so a second hidden sector would fail too. The sector is named by its
  // lower edge: 240 here is the 240–250° of the text report.
  EXPECT_EQ(f["hidden"], nlohmann::json::parse(R"([{"sector": 240, "below_deg": 12, "satellites": 1}])"));

  // Without 1005/1006 there is no sky, unless a position is given.
  const std::string bare = kCaptures + "rtklib_GMSD7_20121014.rtcm3";
  EXPECT_TRUE(nlohmann::json::parse(testing::Run(CmdScan, {"-json", bare}).out)["files"][0]["sky"].empty());
  Ran given = testing::Run(CmdScan, {"-json", "-position", "-35.13,149.01,600", bare});
  // The position is latitude, longitude and height, and it begins with a minus sign, so this also
  // shows that a flag's value may look like a flag.
  EXPECT_FALSE(nlohmann::json::parse(given.out)["files"][0]["sky"].empty());

  // The sky's expectations: G03 went untracked at up to 12°.
  Ran judged = testing::Run(CmdScan, {"-expect", "horizon<=15,horizon<=10,cn0@30>=42,cn0@30>=50", file});
  // Each quantity is judged by a limit on either side of it: 12.0° passes 15 and fails 10, and 45
  // dB-Hz passes 42 and fails 50. Two passing rules do not make up for the failing ones in the
  // exit status.
  EXPECT_EQ(judged.status, kExitProblems);
  for (const char* line : {
           "  horizon<=15  ok    a satellite predicted at 12.0° was not tracked\n",
           "  horizon<=10  FAIL  a satellite predicted at 12.0° was not tracked\n",
           "  cn0@30>=42   ok    median 45 dB-Hz of 77847 signals at or above 30°\n",
           "  cn0@30>=50   FAIL  median 45 dB-Hz of 77847 signals at or above 30°\n",
       }) {
    EXPECT_TRUE(has(judged.out, line)) << line << "\n---\n" << judged.out;
  }
  // A rule that cannot be judged for want of data counts as failed, not as met or skipped.
  EXPECT_TRUE(has(testing::Run(CmdScan, {"-expect", "horizon<=10", bare}).out,
                  "horizon<=10  FAIL  no sky (it needs ephemerides and a position)\n"));

  // In turn: a field too few, latitude and longitude just out of range, a height that is no
  // number, a height far too large, an empty field and a leading space.
  for (const char* bad : {"1,2", "91,0,0", "0,181,0", "0,0,x", "0,0,1e6", "0,,0", " 1,2,3"}) {
    Ran r = testing::Run(CmdScan, {"-position", bad, file});
    EXPECT_EQ(r.status, kExitUsage) << bad;
    EXPECT_TRUE(has(r.err, "-position: ")) << bad << r.err;
  }
  EXPECT_EQ(testing::Run(CmdScan, {"-sky-every", "1500us", file}).status, kExitUsage);
}

TEST(Scan, UnreadableArgumentsAreNamedAndTheOthersStillScanned) {
  Ran r = testing::Run(CmdScan, {"-json", ORVELLO_SOURCE_DIR "/no-such-file.rtcm", ORVELLO_SOURCE_DIR "/testdata",
                                 kCaptures + "pyrtcm_NTRIP-USCL00CHL0.log"});
  EXPECT_EQ(r.status, kExitProblems);
  // The first message must open the error stream. The newline in the next check puts the second
  // message at the start of a line of its own.
  EXPECT_TRUE(r.err.starts_with(ORVELLO_SOURCE_DIR "/no-such-file.rtcm: open ")) << r.err;
  EXPECT_TRUE(has(r.err, "\n" ORVELLO_SOURCE_DIR "/testdata: ")) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // Arguments that could not be read keep their place in the list, with an "error" member, so
  // entries still match the arguments by position.
  ASSERT_EQ(doc["files"].size(), 3u);
  EXPECT_TRUE(doc["files"][0].contains("error"));
  EXPECT_TRUE(doc["files"][1].contains("error"));
  EXPECT_EQ(doc["files"][2]["rtcm"]["frames"], 35);
}

// In text, the reports of the files that could be read follow one another,
// one blank line apart, as each alone would read; an unreadable file between
// them is told on the error stream only.
TEST(Scan, ReportsOfSeveralFilesAreOneBlankLineApart) {
  const std::string a = kCaptures + "pyrtcm_NTRIP-USCL00CHL0.log";
  const std::string b = ORVELLO_SOURCE_DIR "/testdata/check/good.cmd";
  const std::string missing = ORVELLO_SOURCE_DIR "/no-such-file.rtcm";
  const Ran alone = testing::Run(CmdScan, {a});
  const Ran other = testing::Run(CmdScan, {b});
  ASSERT_EQ(alone.status, kExitOK) << alone.err;
  ASSERT_EQ(other.status, kExitOK) << other.err;
  const Ran r = testing::Run(CmdScan, {missing, a, missing, b});
  EXPECT_EQ(r.status, kExitProblems);
  // Compared byte for byte with the two separate runs. The missing file stands before and between
  // the readable ones, so a separator printed for it would show up as an extra blank line.
  EXPECT_EQ(r.out, alone.out + "\n" + other.out);
  // Stops before the system's reason, whose wording differs between platforms.
  const std::string told = missing + ": open " + missing + ": ";
  EXPECT_TRUE(r.err.starts_with(told)) << r.err;
  EXPECT_TRUE(has(r.err, "\n" + told)) << r.err;
}

// Only the first 16 positions and stations' equipment are listed; the rest
// must not vanish without a word.
TEST(Scan, SaysHowMuchWasLeftOutOfTheStationLists) {
  // A 1006 whose antenna height makes each position a new one.
  const testsupport::Bytes p1006 = {0x3E, 0xE7, 0xD3, 0x02, 0x02, 0x98, 0x0E, 0xDE, 0xEF, 0x34,
                                    0xB4, 0xBD, 0x62, 0xAC, 0x09, 0x41, 0x98, 0x6F, 0x33};
  std::string in;
  auto add = [&in](const testsupport::Bytes& payload) {
    const testsupport::Bytes f = testsupport::RTCMFrame(payload);
    in.append(f.begin(), f.end());
  };
  // The two bytes appended to the payload are the antenna height, so i gives 20 different
  // positions.
  for (std::uint16_t i = 0; i < 20; ++i) {
    testsupport::Bytes p = p1006;
    p.push_back(static_cast<std::uint8_t>(i >> 8));
    p.push_back(static_cast<std::uint8_t>(i));
    // Each position is sent twice to tell frames from positions: the 4 beyond the first 16 make 8
    // frames. Equipment is sent once per station, so its remainder is 4.
    add(p);
    add(p);
    // A 1033 with empty texts for station i.
    add({0x40, static_cast<std::uint8_t>(0x90 | (i >> 8)), static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0});
  }
  Ran r = testing::Run(CmdScan, {"-"}, in);
  EXPECT_EQ(r.status, kExitOK) << r.err;
  EXPECT_TRUE(has(r.out, "  8 more frames of further positions, not listed (the first 16 are)\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  4 more frames of further stations' equipment, not listed (the first 16 are)\n")) << r.out;
  r = testing::Run(CmdScan, {"-json", "-"}, in);
  const auto f = nlohmann::json::parse(r.out)["files"][0];
  EXPECT_EQ(f["stations"].size(), 16u);
  EXPECT_EQ(f["other_station_frames"], 8);
  EXPECT_EQ(f["equipment"].size(), 16u);
  EXPECT_EQ(f["other_equipment_frames"], 4);
}

TEST(Scan, NoisyInputIsFlagged) {
  Ran r = testing::Run(CmdScan, {"-"}, std::string(1000, 'x'));
  // Noise is worth a warning but is no failure: the exit status stays OK.
  EXPECT_EQ(r.status, kExitOK);
  EXPECT_TRUE(has(r.out, "standard input: 1000 bytes\n")) << r.out;
  EXPECT_TRUE(has(r.out, "warning: a high share of bytes is outside any frame")) << r.out;
}

// The text and the JSON report are rendered from the same facts: the ALS
// answers and the NMEA totals must read the same in both.
TEST(Scan, TextAndJSONTellTheSameALSAndNMEAFacts) {
  std::string in;
  // The payload of a 05 01 or 05 00 packet names the group and sub it answers: 06 01 is
  // acknowledged twice, 06 05 once, and 0A 01 refused once. The last packet is an ordinary 06 01
  // and must count as a type, not as an answer.
  for (const testsupport::Bytes& p : {
           testsupport::ALSPacket(0x05, 0x01, {0x06, 0x01}),
           testsupport::ALSPacket(0x05, 0x01, {0x06, 0x01}),
           testsupport::ALSPacket(0x05, 0x01, {0x06, 0x05}),
           testsupport::ALSPacket(0x05, 0x00, {0x0A, 0x01}),
           testsupport::ALSPacket(0x06, 0x01, {0x01, 0x02, 0x03}),
       }) {
    in.append(p.begin(), p.end());
  }
  in += "$GPGGA,1*4B\r\n$GNRMC,1*48\r\n$GPGGA,bad*00\r\n";

  Ran text = testing::Run(CmdScan, {"-"}, in);
  EXPECT_EQ(text.status, kExitOK) << text.err;
  // The third sentence has a wrong checksum and counts only as a failure, so 2 sentences are
  // reported, not 3. Types are listed in order of group and sub: 05 00 comes first although it
  // arrived fourth.
  for (const char* line : {
           "  ALS packets 5, RTCM 3 frames 0, NMEA sentences 2\n",
           "  failures: ALS checksum 0, RTCM CRC 0, NMEA checksum 1\n",
           "ALS\n  05 00  1 packets\n  05 01  3 packets\n  06 01  1 packets\n",
           "  acknowledgements 3: 06 01 x2 06 05 x1\n  negative acknowledgements 1: 0A 01 x1\n",
       }) {
    EXPECT_TRUE(has(text.out, line)) << line << "\n---\n" << text.out;
  }
  // The text leaves out the section when there are no frames, whereas the JSON keeps it with a
  // zero count and an empty list, as checked at the end.
  EXPECT_FALSE(has(text.out, "RTCM 3\n")) << text.out;

  Ran js = testing::Run(CmdScan, {"-json", "-"}, in);
  EXPECT_EQ(js.status, kExitOK) << js.err;
  const auto f = nlohmann::json::parse(js.out)["files"][0];
  // The JSON gives group and sub as plain numbers, so the 0A 01 of the text is group 10, sub 1.
  const auto groupSub = [](int group, int sub, int count) {
    return nlohmann::json{{"group", group}, {"sub", sub}, {"count", count}};
  };
  EXPECT_EQ(f["als"]["packets"], 5);
  // The array is asked for by name because a braced list alone could be taken for something else,
  // above all with a single element.
  EXPECT_EQ(f["als"]["types"], nlohmann::json::array({groupSub(5, 0, 1), groupSub(5, 1, 3), groupSub(6, 1, 1)}));
  EXPECT_EQ(f["als"]["acks"], 3);
  EXPECT_EQ(f["als"]["acked"], nlohmann::json::array({groupSub(6, 1, 2), groupSub(6, 5, 1)}));
  EXPECT_EQ(f["als"]["naks"], 1);
  EXPECT_EQ(f["als"]["nacked"], nlohmann::json::array({groupSub(10, 1, 1)}));
  EXPECT_EQ(f["nmea"]["sentences"], 2);
  EXPECT_EQ(f["nmea"]["checksum_failures"], 1);
  EXPECT_EQ(f["rtcm"]["frames"], 0);
  EXPECT_TRUE(f["rtcm"]["types"].empty());
}

}  // namespace
}  // namespace orvtool
