# Fails, naming each one, when a source file below the folders given after the script includes a
# path that climbs with "../": such an include finds a header beside the including file whatever
# the layer's include folders allow, so it would pass by the layering check above.
#   cmake -P no_parent_includes.cmake <folder>...
set(found "")
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE 3 ${last})
  set(folder "${CMAKE_ARGV${index}}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*.hpp" "${folder}/*.cpp" "${folder}/*.h" "${folder}/*.in")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^\">]*\\.\\.[/\\\\]")
    foreach(line IN LISTS lines)
      string(APPEND found "\n  ${file}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "An include climbs out of its folder with \"../\"; include it by its path from the layer's root instead:${found}")
endif()
