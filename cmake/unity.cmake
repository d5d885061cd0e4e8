# Unity batches: a target's units compiled a few at a time, each batch one unit that
# includes its sources, so the headers they share (GoogleTest, nlohmann::json, Asio, the
# engine's message variant) are parsed and their templates instantiated once per batch
# instead of once per file. Batches never cross a folder, so a new file reshuffles only its
# own folder's batches. The batch files include their sources by relative path: a compiler
# cache with base_dir then shares them between checkouts like any other unit.
#
# A source stays on its own when it carries SKIP_UNITY_BUILD_INCLUSION, is generated, or has
# compile definitions or include folders of its own.
option(HW_UNITY "Compile the tests in unity batches" ON)

# With CHECK, each batch is first read by scripts/unity-check, which fails the build when two
# of its sources declare a file-local name alike (a call could silently take the other
# file's overload); the check runs again whenever one of the batch's sources changes.
find_package(Python3 COMPONENTS Interpreter)

function(hw_unity target batch)
  set(check ${ARGN})
  if(NOT HW_UNITY)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  set(keys "")
  foreach(src ${srcs})
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(gen ${src} GENERATED)
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(incs ${src} INCLUDE_DIRECTORIES)
    if(skip OR gen OR defs OR incs)
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "${rel}" key)
    if(NOT DEFINED files_${key})
      list(APPEND keys ${key})
      set(files_${key} "")
    endif()
    list(APPEND files_${key} ${src})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/unity/${target})
  file(MAKE_DIRECTORY ${out})
  set(batches "")
  set(checks "")
  foreach(key ${keys})
    list(LENGTH files_${key} n)
    if(n LESS 2)
      continue()
    endif()
    math(EXPR nb "(${n} + ${batch} - 1) / ${batch}")
    set(i 0)
    foreach(src ${files_${key}})
      math(EXPR b "${i} * ${nb} / ${n}")
      file(RELATIVE_PATH rel ${out} ${src})
      string(APPEND text_${key}_${b} "#include \"${rel}\"\n")
      list(APPEND srcs_${key}_${b} ${src})
      math(EXPR i "${i} + 1")
    endforeach()
    math(EXPR last "${nb} - 1")
    foreach(b RANGE ${last})
      set(f ${out}/${key}_${b}.cpp)
      # Rewritten only when the list changes, so a new configure compiles nothing again.
      file(WRITE ${f}.new "${text_${key}_${b}}")
      configure_file(${f}.new ${f} COPYONLY)
      list(APPEND batches ${f})
      if(check STREQUAL "CHECK")
        add_custom_command(
          OUTPUT ${f}.ok
          COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/unity-check ${f} ${f}.ok
          DEPENDS ${f} ${srcs_${key}_${b}} ${CMAKE_SOURCE_DIR}/scripts/unity-check
          COMMENT "Checking the file-local names of ${key}_${b}" VERBATIM)
        set_source_files_properties(${f} PROPERTIES OBJECT_DEPENDS ${f}.ok)
        list(APPEND checks ${f}.ok)
      endif()
    endforeach()
    set_source_files_properties(${files_${key}} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  target_sources(${target} PRIVATE ${batches} ${checks})
  # g++ takes every included .cpp for a header and reports each coroutine frame or member
  # whose type is a file's own (anonymous namespace) as if a header exported it.
  if(batches AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${batches} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
endfunction()
