# The browser build, included by the top CMakeLists.txt under emscripten: the
# program as WebAssembly for the page (web/page.js starts it with the story's
# name once the story is in its file system), with the terminal back-end
# drawing through the page's xterm.js instead of curses. No tests here: the
# browser test drives the built page.

# Exceptions as JavaScript exceptions: a machine replaced inside a timeout
# routine and an allocation that fails are caught as in the native build.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

file(GLOB CORVEK_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/*.cpp)
list(REMOVE_ITEM CORVEK_CORE_SOURCES ${CMAKE_SOURCE_DIR}/src/core/corvek.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/terminal.cpp)
add_library(corvek_core STATIC ${CORVEK_CORE_SOURCES})
target_include_directories(corvek_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(corvek_core PUBLIC
  CORVEK_VERSION_STRING="${CORVEK_VERSION_STRING}"
  CORVEK_RELEASE_DATE="${CORVEK_RELEASE_DATE}")

add_executable(corvek ${CMAKE_SOURCE_DIR}/src/core/corvek.cpp)
target_link_libraries(corvek PRIVATE corvek_core)
# Asyncify lets a read wait for the page's events in the middle of the
# instruction loop. Its buffer holds the locals of every frame down to the
# read, nested timeout routines included, at each wait.
target_link_options(corvek PRIVATE
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=1048576
  -sMODULARIZE -sEXPORT_NAME=createCorvek -sENVIRONMENT=web
  -sINVOKE_RUN=0 -sALLOW_MEMORY_GROWTH -sFORCE_FILESYSTEM
  "-sEXPORTED_FUNCTIONS=['_main','_malloc']"
  "-sEXPORTED_RUNTIME_METHODS=['FS','ccall','lengthBytesUTF8','stringToUTF8']")
