// The result documents (documents.hpp) made from the host flow: what
// `plan_host` planned as place.json, templates.json and profile.json. The
// command-line tool, the Python package and the tests all make their
// documents here, so the front ends write the same files for the same plan.
// (A single placement step, the `place` request, is
// `quarn_host::place_request`: its result is a place.json as it is.)
#pragma once

#include <optional>

#include "quarn/host/host_flow.hpp"
#include "quarn/json/documents.hpp"

namespace quarn_json {

struct PlanDocuments {
  PlaceDocument place;
  TemplatesDocument templates;
  std::optional<ProfileDocument> profile{};  // only for a plan with a granularity
  bool operator==(const PlanDocuments&) const = default;
};

// The documents of `plan`, made with `options` (for `runtime_end` and
// `compaction`, which the documents repeat). place.json holds the
// executable image and, tile by tile in plan order, every placed region: the
// requested static data regions in request order, then the template region
// when the tile has one. templates.json holds every tile's templates and
// runs, profile.json every tile's steps. Fails with nothing; the documents
// are copies the caller owns.
[[nodiscard]] PlanDocuments plan_documents(const quarn_host::HostPlan& plan,
                                           const quarn_host::HostOptions& options);

// The same documents, made by using up `plan`: each tile's templates and
// profile steps move into them instead of being copied (a whole-chip profile
// is tens of megabytes), and the rest of the plan is released. `plan` is
// left empty (`HostPlan{}`): a caller that needs more of it, such as its
// layout, takes that first. Fails with nothing.
[[nodiscard]] PlanDocuments take_plan_documents(quarn_host::HostPlan&& plan,
                                                const quarn_host::HostOptions& options);

}  // namespace quarn_json
