// The names of the JSON library (documents, writing) and of the host flow's
// records the tool uses.
#pragma once

#include "quarn/json/documents.hpp"
#include "quarn/json/text.hpp"

namespace quarn_inspect {

using quarn_json::format_json;
using quarn_json::Json;
using quarn_json::PlaceDocument;
using quarn_json::ProfileDocument;
using quarn_json::ProgramsDocument;
using quarn_json::TemplatesDocument;
using quarn_json::write_json;

using quarn_host::DataRegionPlacement;
using quarn_host::ExecutablePlacement;
using quarn_host::PackingPlacement;
using quarn_host::TileInput;
using quarn_host::TileProfileSteps;
using quarn_host::TileTemplates;

}  // namespace quarn_inspect
