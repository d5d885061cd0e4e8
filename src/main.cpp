// The process entry: the MCP bridge with --mcp, else the application.
#include "app/app.hpp"

int main(int argc, char** argv) { return hw::app::run(argc, argv); }
