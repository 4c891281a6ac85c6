// The static contents of every tile (static_ranges.hpp) from the placements and
// template plans the host flow wrote (place.json, templates.json).
//
// Common to every tile: the fixed reserved ranges, the runtime image up to
// `runtime_end` and the executable image when placed. Per tile: each data
// region, with the tile's template records (cursor_start ..
// cursor_after_templates) and run tables (cursor_after_templates .. cursor)
// when `templates` is given; packed objects' placed ranges as static data.
#pragma once

#include "json_names.hpp"
#include "views/static_ranges.hpp"

namespace quarn_inspect {

StaticContents static_contents(const PlaceDocument& place, const TemplatesDocument* templates);

}  // namespace quarn_inspect
