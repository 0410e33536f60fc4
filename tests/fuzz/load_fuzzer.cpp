// libFuzzer target of the archive loader: any bytes either load or fail
// with an error value, and whatever loads can be read back in full (its
// debug text and dump, a matrix's finalization) without touching memory
// out of bounds. Built with -DRORORIDE_FUZZ=ON and clang; see
// tools/test.sh for the run in CI and tests/fuzz/make_seeds.py for the
// seed archives.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "archive/archive.hpp"

namespace {

void use(ror::archive::Root& root) {
  const ror::DumpOptions opts{};
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ror::archive::Value>) {
          return;
        } else if constexpr (requires { x.read(); }) {
          auto g = x.read();
          (void)g->debug(false);
          (void)g->dump(opts);
        } else {
          (void)x.debug(false);
          (void)x.dump(opts);
          if constexpr (std::is_same_v<T, ror::Matrix>) {
            // The dense copy only where it is small: a legitimate matrix of
            // 10^5 × 10^5 empty rows fits in a few kilobytes of archive.
            if (x.finalize().ok() && x.assembled) {
              const auto& csr = x.assembled->csr;
              if (csr.rows() * csr.ncols <= (std::size_t{1} << 20)) (void)x.dense();
            }
          }
        }
      },
      root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto objects = ror::archive::load_bytes(ror::archive::ByteSpan(data, size), "input");
  if (objects.ok())
    for (auto& [name, root] : *objects) use(root);
  return 0;
}
