// bridge_rig: the simulated bridge board and unit as a program, for tests that drive it with
// corvane-cli. Prints "DEVICE /dev/pts/N" once the line is up, runs until its standard input
// closes, then prints what happened ("INTERVENTIONS n", "CYCLES n", "UNPLUGGED 0|1") and writes
// the register trace when asked.
//   bridge_rig --elf FILE --bios N --dir DIR [--never-answer] [--stop-after N] [--wrong-size]
//              [--negative-length] [--corrupt-to-board N] [--drop-to-board N]
//              [--corrupt-to-host N] [--drop-to-host N] [--unplug-after BYTES] [--mute-after BYTES]
//              [--trace FILE]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/bridge/BridgeRig.h"

int main(int argc, char** argv) {
  corvane::test::RigOptions o;
  std::string tracePath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bridge_rig: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--elf") o.elf = value();
    else if (a == "--bios") o.biosCode = std::atoi(value().c_str());
    else if (a == "--dir") o.directory = value();
    else if (a == "--never-answer") o.faults.neverAnswerContact = true;
    else if (a == "--stop-after") o.faults.stopAcknowledgingAfter = std::atoll(value().c_str());
    else if (a == "--wrong-size") o.faults.wrongSizeAnswer = true;
    else if (a == "--negative-length") o.faults.negativeLength = true;
    else if (a == "--corrupt-to-board") o.corruptToBoard = std::atol(value().c_str());
    else if (a == "--drop-to-board") o.dropToBoard = std::atol(value().c_str());
    else if (a == "--corrupt-to-host") o.corruptToHost = std::atol(value().c_str());
    else if (a == "--drop-to-host") o.dropToHost = std::atol(value().c_str());
    else if (a == "--unplug-after") o.unplugAfter = std::atoll(value().c_str());
    else if (a == "--mute-after") o.muteAfter = std::atoll(value().c_str());
    else if (a == "--trace") {
      tracePath = value();
      o.trace = true;
    } else {
      std::fprintf(stderr, "bridge_rig: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  corvane::test::BridgeRig rig(o);
  std::string why;
  if (!rig.Start(&why)) {
    std::fprintf(stderr, "bridge_rig: %s\n", why.c_str());
    return 1;
  }
  std::printf("DEVICE %s\n", rig.Device().c_str());
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  rig.Stop();
  std::printf("INTERVENTIONS %d\nCYCLES %llu\nUNPLUGGED %d\n", rig.Interventions(),
              static_cast<unsigned long long>(rig.Cycles()), rig.Unplugged() ? 1 : 0);
  if (!tracePath.empty()) {
    FILE* f = std::fopen(tracePath.c_str(), "w");
    if (!f) return 1;
    for (const auto& w : rig.Trace()) std::fprintf(f, "%c %02X\n", w.reg == 0 ? 'D' : 'C', w.value);
    std::fclose(f);
  }
  return 0;
}
