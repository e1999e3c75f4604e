# A component folder may hold several <part>.cmake files, each adding its own sources to the
# folder's list (`list(APPEND <folder>_sources file.cpp)`) or declaring its own test suite, so
# that people working on different parts of one folder never edit the same build file.
macro(kestrova_include_parts)
  file(GLOB kestrova_part_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT kestrova_part_files)
  foreach(part ${kestrova_part_files})
    include(${part})
  endforeach()
endmacro()
