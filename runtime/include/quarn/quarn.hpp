// Umbrella header: every public header of the quarn libraries.
#pragma once

#include "quarn/compiler/exchange_lowering.hpp"
#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/lowered_program.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/exchange/exchange_error.hpp"
#include "quarn/exchange/topology.hpp"
#include "quarn/package/binding.hpp"
#include "quarn/package/memory_profile.hpp"
#include "quarn/package/profile.hpp"
#include "quarn/package/tile_memory.hpp"
#include "quarn/runtime/address.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"
#include "quarn/runtime/lowered_rules.hpp"
#include "quarn/runtime/profile_metadata.hpp"
