// corvane-cli ports, ports --check and --trace, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/Fixtures.h"
#include "tests/support/RunProcess.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CliPorts, ListsTheClassicPortsAsTextAndJson) {
  auto r = RunCli({"ports"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* line : {"LPT1  0x378", "LPT2  0x278", "LPT3  0x3BC",
                           "  serves: BIOS 1, 2, 3, 4: send and receive through raw access"})
    EXPECT_TRUE(Has(r.out, line)) << line << " in " << r.out;
  r = RunCli({"ports", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '[');
  EXPECT_TRUE(Has(r.out, "{\"kind\": \"lpt\", \"label\": \"LPT1\", \"port\": \"0x378\", \"base\": 888, "))
      << r.out;
  EXPECT_TRUE(Has(r.out, "{\"bios\": [1, 2, 3, 4], \"receive\": true, \"through\": \"raw access\"}"))
      << r.out;
}

TEST(CliPorts, CheckAgainstTheSimulatedUnit) {
  TempDir unit, work;
  auto r = RunCli({"ports", "--check", "virtual:" + unit.str(), "--bios", "1", "--trace", "check.txt"},
                  work.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "port virtual:" + unit.str() + " through the simulated unit, BIOS variant 1 (Bung < 1.30)\n"
                   "idle: data 0x00, status 0x00, control 0x04\n"
                   "status lines: busy 0 (bit 7), ack 0 (bit 6), paper-out 0 (bit 5), select 0 (bit 4), error 0 (bit 3)\n"
                   "data: 0x55 and 0xAA read back as written\n"
                   "control: 0x04 and 0x05 read back as written: control reads follow writes\n"
                   "contact: the unit answered (BIOS variant Bung < 1.30)\n");
  const std::string trace = Text(work.path() / "check.txt");
  EXPECT_TRUE(Has(trace, "# port check virtual:" + unit.str() + ", BIOS variant 1 (Bung < 1.30)\n")) << trace;
  EXPECT_TRUE(Has(trace, " W data 0x378 0x55 1 - data read back\n")) << trace;
  EXPECT_TRUE(Has(trace, " W data 0x378 0xAA 1 GetSync contact\n")) << trace;
  EXPECT_TRUE(Has(trace, "# the unit answered\n")) << trace;
  // No command went to the unit: nothing was stored.
  EXPECT_TRUE(fs::is_empty(unit.path()));
}

TEST(CliPorts, CheckRefusalsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* err;
  };
  const Case cases[] = {
      {{"ports", "--check", "/dev/usb/lp0"}, 1, "/dev/usb/lp0: USB printer adapter: cannot drive the unit."},
      {{"ports", "--check", "lpt1"}, 2, "'lpt1' is not a port"},
      {{"ports", "--check"}, 2, "--check, --bios and --trace need a value"},
      {{"ports", "--check", "0x1BC", "--json"}, 2, "--json lists the ports"},
      {{"ports", "--check", "0x1BC", "--probe-all"}, 2,
       "--probe-all goes with the list; a check opens the one port named"},
      {{"ports", "--bios", "3"}, 2, "--bios and --trace go with --check PORT"},
      {{"ports", "--port", "0x378"}, 2, "name the port to check with --check PORT"},
      {{"ports", "extra"}, 2, "ports takes no operands"},
      {{"ports", "--check", "0x1BC", "--bios", "9"}, 2, "--bios takes 1"},
      {{"ports", "--check", "0x1BC", "--trace", "no/such/dir/t.txt"}, 1, "cannot write the trace "},
  };
  TempDir work;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = RunCli(c.args, work.str());
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
  }
  auto r = RunCli({"ports", "--check", "0x1BC"}, work.str());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "the TEST port: nothing is read or written")) << r.out;
}

TEST(CliPorts, SendAndReceiveTraces) {
  TempDir work, unit;
  work.Write("Zelda.v64", MakeV64Image(20001));
  const std::string port = "--port=virtual:" + unit.str();
  auto r = RunCli({"send", port, "--bios", "4", "--trace", "send.txt", "Zelda.v64"}, work.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trace = Text(work.path() / "send.txt");
  EXPECT_EQ(trace.rfind("# corvane port trace, format 1, opened ", 0), 0u) << trace.substr(0, 200);
  EXPECT_TRUE(Has(trace, "# send " + (work.path() / "Zelda.v64").string() + ", port virtual:" +
                             unit.str() + ", BIOS variant 4 (SPC-64)\n"));
  for (const char* step : {" GetSync Getting Sync...\n", " SendBytes Sending Header...\n",
                           " SendBytes Sending File Length...\n", " SendBytes Sending File Name...\n",
                           " SendBytes Sending ROM Image...\n"})
    EXPECT_TRUE(Has(trace, step)) << step;
  // The path of the stored file is still printed with a trace.
  EXPECT_EQ(r.out, (unit.path() / "ZELDA.V64").string() + "\n");

  r = RunCli({"receive", port, "--bios", "3", "--trace", "receive.txt", "back.v64"}, work.str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string received = Text(work.path() / "receive.txt");
  for (const char* step : {" CheckSync Checking Sync...\n", " ReceiveBytes Receiving ROM Image...\n"})
    EXPECT_TRUE(Has(received, step)) << step;

  // A port that cannot be had is refused before any access, and the trace says so.
  r = RunCli({"send", "--port", "/dev/usb/lp0", "--trace", "usb.txt", "Zelda.v64"}, work.str());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Has(r.err, "/dev/usb/lp0: USB printer adapter: cannot drive the unit.")) << r.err;
  const std::string refused = Text(work.path() / "usb.txt");
  EXPECT_TRUE(Has(refused, "# refused: /dev/usb/lp0: USB printer adapter: cannot drive the unit.")) << refused;
  r = RunCli({"send", "--trace", "Zelda.v64"}, work.str());
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace corvane::test
