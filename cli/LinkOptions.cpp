#include "cli/LinkOptions.h"

#include <cstdlib>
#include <filesystem>

namespace corvane::cli {

LinkOptions LinkOptions::Take(std::vector<std::string>& args, bool* missing) {
  LinkOptions options;
  options.havePort = TakeValueOption(args, "--port", &options.port, missing);
  options.haveBios = TakeValueOption(args, "--bios", &options.bios, missing);
  options.haveTrace = TakeValueOption(args, "--trace", &options.trace, missing);
  return options;
}

bool LinkOptions::ApplyBios(Context& ctx) const {
  if (!haveBios) return true;
  char* end = nullptr;
  long v = std::strtol(bios.c_str(), &end, 10);
  if (bios.empty() || *end != '\0' || v < 1 || v > 4) {
    ctx.Usage("--bios takes 1 (Bung < 1.30), 2 (Bung > 1.30), 3 (Vellum) or 4 (SPC-64)");
    return false;
  }
  ctx.view.settings().BIOSCODE = static_cast<int>(v);
  return true;
}

bool LinkOptions::ChoosePort(Context& ctx, PortChoice* choice) const {
  // ChoosePort takes "" for "none given"; an empty --port names no port.
  if (havePort && port.empty()) {
    ctx.Usage("'' is not a port: give an address (0x378), a device (/dev/parport0), bridge:DEVICE "
              "or virtual:DIR");
    return false;
  }
  std::string error;
  if (!corvane::ChoosePort(port, ctx.view.settings(), choice, &error)) {
    ctx.Usage(error);
    return false;
  }
  return true;
}

bool LinkOptions::OpenTrace(Context& ctx, std::unique_ptr<PortTrace>* out,
                            PortEnvironment* env) const {
  if (!haveTrace) return true;
  std::error_code ec;
  const std::string path =
      (std::filesystem::path(ctx.originalCwd) / trace).lexically_normal().string();
  std::string why;
  *out = PortTrace::Create(trace.empty() ? std::string() : path, &why);
  if (!*out) {
    ctx.host.Print(trace.empty() ? std::string("--trace needs a file name") : why);
    return false;
  }
  env->trace = out->get();
  return true;
}

}  // namespace corvane::cli
