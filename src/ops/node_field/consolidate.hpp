// The consolidation of one field kind as a free function (ops/field/consolidate.hpp).
#pragma once

#include "containers/node_field.hpp"
#include "ops/field/consolidate.hpp"
