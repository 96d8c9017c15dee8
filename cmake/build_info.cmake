# Run on every build. Writes OUT, a source defining korvel::buildCommit(), from the git commit of
# SOURCE_DIR, and ABI_OUT, korvel/abi.hpp, with a digest of the public headers (what a plugin is
# compiled against). Each file is rewritten only when its text changed, so an unchanged build
# recompiles and relinks nothing.
function(korvel_write path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${path}" "${text}")
  endif()
endfunction()

execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE KORVEL_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
  set(KORVEL_COMMIT "")
endif()
korvel_write("${OUT}" "#include \"korvel/version.hpp\"\n\nconst char* korvel::buildCommit() { return \"${KORVEL_COMMIT}\"; }\n")

file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/korvel/*.hpp")
list(SORT headers)
set(all "")
foreach(h ${headers})
  file(SHA256 "${SOURCE_DIR}/src/${h}" digest)
  string(APPEND all "${h} ${digest}\n")
endforeach()
string(SHA256 abi "${all}")
string(SUBSTRING "${abi}" 0 16 abi)
korvel_write("${ABI_OUT}" "#pragma once
// A digest of Korvel's headers as this build has them: a plugin compiled against other headers,
// even of the same version, would not agree with the program on its types, so it is refused.
#define KORVEL_ABI \"${abi}\"
")
