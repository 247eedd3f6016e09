# The toolkit's X11 side, behind toolkit/WindowSystem.h: the display, root-window drawing, the tray's
# and the window manager's protocols, and the X session's end. A port to another window system
# replaces this folder and this file. Its headers are its own: nothing outside includes them.
file(GLOB TOOLKIT_X11_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
target_sources(morvik_toolkit PRIVATE ${TOOLKIT_X11_SOURCES})
target_link_libraries(morvik_toolkit PRIVATE X11::X11 X11::xcb X11::ICE X11::SM)
