// Face colours of sub-meshes: three 8-bit channels.
#pragma once

#include <cstdint>
#include <string>

namespace ror {

struct RgbColor {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RgbColor&) const = default;
  // "RgbColor(r, g, b)", channels in decimal; also the debug form.
  std::string display() const;
};

// The colour of a new sub-mesh.
inline constexpr RgbColor kDefaultFaceColor{180, 200, 230};
// Outlines, axes and chart text.
inline constexpr RgbColor kBlack{0, 0, 0};
// Line and point cells of a sub-mesh still in the default face colour:
// a strong orange, which stands out from the pale faces, the black
// outlines under a bar and the white background alike.
inline constexpr RgbColor kDefaultLineColor{214, 110, 0};

}  // namespace ror
