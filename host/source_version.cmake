# Writes OUTPUT, a header that defines the text naming the sources of this build: the commit of the
# repository at SOURCE, with "-dirty" when the tree had changes, or "unknown" outside a repository.
# The file is rewritten only when the text changes, so that only what includes it is compiled again.
execute_process(COMMAND git -C ${SOURCE} describe --always --dirty --abbrev=12
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR version STREQUAL "")
  set(version unknown)
endif()
file(WRITE ${OUTPUT}.new "#define JEXLET_SOURCE_VERSION \"${version}\"\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
