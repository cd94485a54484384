# Read by cpack before it packs: every date in the package is
# SOURCE_DATE_EPOCH, by default the time of the last commit, so that the same
# commit packaged twice, from any build tree, gives the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_TARNOVELIX_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE last_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT last_commit_time)
    message(WARNING "SOURCE_DATE_EPOCH is not set and ${CPACK_TARNOVELIX_SOURCE_DIR} is not a git "
      "checkout: the package is dated now")
  else()
    set(ENV{SOURCE_DATE_EPOCH} ${last_commit_time})
  endif()
endif()
