// The names of the JSON library (documents, writing) the tool uses.
#pragma once

#include "quarn/json/documents.hpp"
#include "quarn/json/text.hpp"

namespace quarn_inspect {

using quarn_json::DataRegionPlacement;
using quarn_json::ExecutablePlacement;
using quarn_json::format_json;
using quarn_json::Json;
using quarn_json::PackingPlacement;
using quarn_json::PlaceDocument;
using quarn_json::ProfileDocument;
using quarn_json::ProgramsDocument;
using quarn_json::TemplatesDocument;
using quarn_json::TileInput;
using quarn_json::TileProfileSteps;
using quarn_json::TileTemplates;
using quarn_json::write_json;

}  // namespace quarn_inspect
