foreach(name ${NAMES})
  execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink ../omnitool ${LINK_DIR}/${name})
endforeach()
