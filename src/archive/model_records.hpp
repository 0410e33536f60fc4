// The records of the models, declared above the codec they are written
// with: a sub-model's record (the kind's own record behind its variant
// index) and a model's inline form. Defined in records_models.cpp.
#pragma once

#include "codec/portable.hpp"
#include "models/model.hpp"

namespace ror::archive {

ROR_ARCHIVE_PORTABLE(SubModel)
ROR_ARCHIVE_CONTAINER(Model)

}  // namespace ror::archive
