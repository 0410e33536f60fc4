// The masks of one field kind as free functions (ops/field/mask.hpp).
#pragma once

#include "containers/node_field.hpp"
#include "ops/field/mask.hpp"
