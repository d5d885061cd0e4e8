// The process entry: the MCP bridge with --mcp, else the application.
#include "app/app.hpp"
#include "platform/descriptors.hpp"

int main(int argc, char** argv) {
  // Before any thread opens a socket: every phone of a hall holds descriptors.
  hw::platform::raise_open_file_limit();
  return hw::app::run(argc, argv);
}
