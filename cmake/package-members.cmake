# Run by cpack on each package it made. cpack gives a .deb's ar members the
# modes of the files it wrote them from, which the packer's umask trims:
# each becomes 0644, as dpkg-deb writes them.
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" "100644  ")
foreach(package ${CPACK_PACKAGE_FILES})
  if(NOT package MATCHES "[.]deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  # After "!<arch>\n", each member: a 60-byte header (its mode at 40, its
  # size at 48), then its bytes, padded to an even length.
  set(at 8)
  while(at LESS size)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT length MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: not an ar archive at byte ${at}")
    endif()
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
      INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${package}: cannot set the mode of a member")
    endif()
    math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()
