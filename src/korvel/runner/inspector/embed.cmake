# Writes the inspector's page into a C++ source as bytes: cmake -DIN=page.html -DOUT=page.cpp -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <string_view>\n"
  "namespace korvel::runner {\nnamespace {\nconst unsigned char kPage[] = {\n${bytes}0};\n}\n"
  "std::string_view inspectorPage() { return {reinterpret_cast<const char*>(kPage), ${size}}; }\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
