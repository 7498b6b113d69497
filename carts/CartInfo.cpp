#include "carts/CartInfo.h"

#include <cstdio>

#include "carts/CartImage.h"
#include "carts/Cic.h"

namespace corvane {

CartFacts CartFactsOfHead(const std::uint8_t* head) {
  const CicMatch m = IdentifyCic(head);
  CartFacts f;
  f.cic = m.kind ? m.kind->name : "unknown";
  char b[24];
  std::snprintf(b, sizeof b, "%02X", m.seed);
  f.seed = b;
  std::snprintf(b, sizeof b, "%012llX", static_cast<unsigned long long>(m.checksum));
  f.checksum = b;
  return f;
}

CartFacts CartFactsOf(CommandContext& ctx, const std::string& database) {
  CartImage image;
  std::string why;
  if (!StudyCartImage(ctx, &image, &why)) return {};
  CartFacts f = CartFactsOfHead(image.head);
  SaveDatabase db;
  Md5 md5;
  if (!md5.Available() || !db.Load(database)) return f;
  if (StreamCartImage(ctx, image, 1u << 20,
                      [&](std::uint64_t, std::vector<std::uint8_t>& data, std::size_t n) {
                        md5.Update(data.data(), n);
                        return true;
                      },
                      &why) != 0)
    return f;
  if (const auto game = db.Find(md5.FinishHex())) {
    f.goodName = game->goodName;
    if (game->saveType) f.saveType = SaveTypeName(*game->saveType);
  }
  return f;
}

}  // namespace corvane
