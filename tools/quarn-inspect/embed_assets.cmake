# Writes the C++ source that embeds the pages' web files (assets/) in the
# tool, so that the pages need no file at run time.
#
# cmake -DASSET_DIR=<assets folder> -DASSETS=<file names joined by |> -DOUTPUT=<.cpp> -P embed_assets.cmake
#
# For every file F the source defines `Asset quarn_inspect::assets::<F as a C
# identifier>()` (views/assets.hpp): its name, its bytes and the SHA-256 of
# the bytes as a content security policy source ('sha256-<base64>'), the
# hash that lets a page run the file as its inline script. `scripts()` lists
# the .js files; kinds.json also gives the table `step_kinds()`. OUTPUT is
# rewritten only when it changes, so that an unchanged asset compiles nothing.

# The base64 form (RFC 4648, padded) of bytes given in hexadecimal.
function(base64_of_hex hex result)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" digits)
  set(out "")
  set(at 0)
  while(at LESS digits)
    set(word 0)
    set(bytes 0)
    foreach(k 0 1 2)
      math(EXPR word "${word} * 256")
      if(at LESS digits)
        string(SUBSTRING "${hex}" ${at} 2 pair)
        math(EXPR word "${word} + 0x${pair}")
        math(EXPR at "${at} + 2")
        math(EXPR bytes "${bytes} + 1")
      endif()
    endforeach()
    foreach(shift 18 12 6 0)
      math(EXPR sextets_needed "${bytes} + 1")
      math(EXPR position "(18 - ${shift}) / 6")
      if(position LESS sextets_needed)
        math(EXPR index "(${word} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 char)
        string(APPEND out "${char}")
      else()
        string(APPEND out "=")
      endif()
    endforeach()
  endwhile()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

# A C++ string literal of a text without quotes, backslashes or control characters.
function(check_plain text what)
  if(text MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "${what}: \"${text}\" holds a quote, a backslash or a line break")
  endif()
endfunction()

string(REPLACE "|" ";" files "${ASSETS}")
set(source "// Generated from tools/quarn-inspect/assets/ by embed_assets.cmake; do not edit.\n")
string(APPEND source "#include \"views/assets.hpp\"\n\nnamespace quarn_inspect::assets {\n\nnamespace {\n\n")
set(functions "")
set(scripts "")
foreach(file IN LISTS files)
  set(path "${ASSET_DIR}/${file}")
  string(MAKE_C_IDENTIFIER "${file}" name)
  string(TOUPPER "${name}" upper)
  file(READ "${path}" hex HEX)
  file(SHA256 "${path}" digest)
  base64_of_hex("${digest}" hash)
  if(hex STREQUAL "")
    message(FATAL_ERROR "${path}: empty")
  endif()
  # 24 bytes a line.
  string(REPEAT "." 48 line)
  string(REGEX REPLACE "(${line})" "\\1\n" lines "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${lines}")
  string(APPEND source "// ${file}\nconstexpr unsigned char ${upper}[] = {\n${bytes}};\n\n")
  string(APPEND functions "Asset ${name}() {\n"
         "  return {\"${file}\", {reinterpret_cast<const char*>(${upper}), sizeof ${upper}}, \"'sha256-${hash}'\"};\n"
         "}\n\n")
  if(file MATCHES "\\.js$")
    string(APPEND scripts "${name}(), ")
  endif()
  if(file STREQUAL "kinds.json")
    file(READ "${path}" kinds)
    string(JSON count LENGTH "${kinds}" kinds)
    set(table "")
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      set(entry "")
      foreach(field kind label colour)
        string(JSON value GET "${kinds}" kinds ${index} ${field})
        check_plain("${value}" "${file}: kinds[${index}].${field}")
        string(APPEND entry "\"${value}\", ")
      endforeach()
      string(REGEX REPLACE ", $" "" entry "${entry}")
      string(APPEND table "    {${entry}},\n")
    endforeach()
    string(APPEND source "constexpr StepKindStyle STEP_KINDS[] = {\n${table}};\n\n")
    string(APPEND functions "std::span<const StepKindStyle> step_kinds() { return STEP_KINDS; }\n\n")
  endif()
endforeach()
string(REGEX REPLACE ", $" "" scripts "${scripts}")
string(APPEND functions "std::vector<Asset> scripts() { return {${scripts}}; }\n\n")
string(APPEND source "}  // namespace\n\n${functions}}  // namespace quarn_inspect::assets\n")

file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
