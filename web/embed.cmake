# Writes OUT, a C++ source that holds every page file of WEB_DIR (*.html,
# *.css, *.js) as bytes, so that norva-run serves its page without files.
# Run as: cmake -DWEB_DIR=... -DOUT=... -P embed.cmake
file(GLOB files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*.html" "${WEB_DIR}/*.css" "${WEB_DIR}/*.js")
list(SORT files)
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS files)
  file(READ "${WEB_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A zero after the bytes keeps an empty file a valid array.
  string(APPEND body "const unsigned char k${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${name}\", k${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Made from web/ by web/embed.cmake at build time.\n#include \"web_assets.h\"\n\nnamespace norvarun {\nnamespace {\n${body}}  // namespace\n\nconst WebAsset kWebAssets[] = {\n${table}};\nconst size_t kWebAssetCount = ${index};\n\n}  // namespace norvarun\n")
# Rewritten only when it changes, so an unchanged page rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
