// POI1: a single node without reference coordinates. It has one shape
// function, N_0 = 1, no derivatives, an empty Gauss rule, measure 0, and
// contains no point (there is no reference frame to locate in).
#include "atoms/element_kind/family.hpp"

namespace ror::detail {

namespace {

constexpr std::size_t kIdentity[] = {0};

void shape(const double*, double* out) { out[0] = 1; }
void dshape(const double*, double*) {}
QuadraturePoints gauss() { return {}; }
bool contains(const double*, double) { return false; }

constexpr ElementKindDefinition kPoi1{
    .type = ElementType::POI1,
    .nodes_per_cell = 1,
    .corner_count = 1,
    .ref_nodes = {},
    .ref_centroid = {},
    .ref_measure = 0,
    .facets = {},
    .edges = {},
    .reversal_permutation = kIdentity,
    .gmsh_permutation = kIdentity,
    .med_permutation = kIdentity,
    .degree = std::nullopt,
    .vtk_code = 1,
    .gmsh_code = 15,
    .quadratic = std::nullopt,
    .linear_parent = std::nullopt,
    .splits = {},
    .shape = shape,
    .dshape = dshape,
    .gauss = gauss,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kPoi1));

}  // namespace

constinit const ElementKind kind_poi1{kPoi1};

}  // namespace ror::detail
