// Records of sub-models and the inline form of models.
//
//   SubModel  kind: variant (17), then the kind's own record (its fields in
//             order; each kind in models/kinds/ describes its record once,
//             and its registration line registers the writer and reader)
//   Model     subs: list of sub-model ids, in model order, repeats kept
//
// The model's assembly patterns are never stored: a loaded model starts
// with empty pattern cells.
#include "archive/model_records.hpp"

namespace ror::archive {

Result<Bytes> Portable<SubModel>::to_bytes(const SubModel& s) { return s.to_bytes(); }

Result<SubModel> Portable<SubModel>::from_bytes(ByteSpan payload) { return SubModel::from_bytes(payload); }

Result<Bytes> Container<Model>::to_payload(const Model& m) { return write_zones(m); }

Result<Model> Container<Model>::from_payload(ByteSpan payload) {
  return read_zones<Model>(payload, "struct Model with 1 element");
}

}  // namespace ror::archive
