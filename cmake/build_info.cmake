# Writes OUT, a source defining korvel::buildCommit(), from the git commit of SOURCE_DIR; the
# file is rewritten only when the commit changed, so an unchanged build relinks nothing.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE KORVEL_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
  set(KORVEL_COMMIT "")
endif()
set(text "#include \"korvel/version.hpp\"\n\nconst char* korvel::buildCommit() { return \"${KORVEL_COMMIT}\"; }\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
