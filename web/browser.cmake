# The browser build, included by the top CMakeLists.txt under emscripten: the
# program as WebAssembly for the page (web/page.js starts it with the story's
# name once the story is in its file system), with the terminal back-end
# drawing through the page's xterm.js instead of curses. No tests here: the
# browser test drives the built page.
#
# A read waits for the page's events in the middle of the instruction loop,
# in one of two ways, so there are two builds:
# - corvek: the browser suspends the program's stack at a wait (JavaScript
#   promise integration, JSPI) and exceptions are WebAssembly's own, so the
#   code runs as compiled;
# - corvek-asyncify, for browsers without JSPI: Asyncify rewrites the code to
#   unwind its stack at a wait and rewind it after, and exceptions go through
#   JavaScript, which costs a third more time.
# The page loads the first where the browser has JSPI.

file(GLOB CORVEK_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/*.cpp)
list(REMOVE_ITEM CORVEK_CORE_SOURCES ${CMAKE_SOURCE_DIR}/src/core/corvek.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/terminal.cpp)

set(CORVEK_WEB_LINK_OPTIONS
  -sMODULARIZE -sEXPORT_NAME=createCorvek -sENVIRONMENT=web
  -sINVOKE_RUN=0 -sALLOW_MEMORY_GROWTH -sFORCE_FILESYSTEM
  "-sEXPORTED_FUNCTIONS=['_main','_malloc']"
  "-sEXPORTED_RUNTIME_METHODS=['FS','ccall','lengthBytesUTF8','stringToUTF8']")

# browser_build(NAME WAITING COMPILE_OPTIONS... LINK OPTIONS...)
function(browser_build name waiting)
  cmake_parse_arguments(PARSE_ARGV 2 BUILD "" "" "COMPILE;LINK")
  add_library(${name}_core STATIC ${CORVEK_CORE_SOURCES})
  target_include_directories(${name}_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name}_core PUBLIC ${BUILD_COMPILE})
  target_compile_definitions(${name}_core PUBLIC
    CORVEK_VERSION_STRING="${CORVEK_VERSION_STRING}"
    CORVEK_RELEASE_DATE="${CORVEK_RELEASE_DATE}"
    CORVEK_BROWSER_WAIT_${waiting}=1)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/src/core/corvek.cpp)
  target_link_libraries(${name} PRIVATE ${name}_core)
  target_link_options(${name} PRIVATE ${BUILD_COMPILE} ${CORVEK_WEB_LINK_OPTIONS} ${BUILD_LINK})
endfunction()

# The page wraps two imports and main for JSPI, by name: exports.js keeps
# the names of imports and exports as they are.
browser_build(corvek JSPI
  COMPILE -fwasm-exceptions
  LINK -lexports.js)
# Asyncify's buffer holds the locals of every frame down to the read, nested
# timeout routines included.
browser_build(corvek-asyncify ASYNCIFY
  COMPILE -fexceptions
  LINK -sASYNCIFY -sASYNCIFY_STACK_SIZE=1048576)
