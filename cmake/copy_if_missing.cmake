# Run in script mode: copies SRC to DST only when DST does not exist, so the
# settings file beside the executable, once there, is the user's and no newer
# template ever overwrites it.
if(NOT EXISTS "${DST}")
  get_filename_component(dir "${DST}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${SRC}" "${DST}")
endif()
