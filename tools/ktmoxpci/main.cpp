// ktmoxpci: the board functions from the command line, for people and scripts.
#include <string>
#include <vector>

#include "Tool.h"

int main(int argc, char** argv) {
    return ktmox::tool::RunTool(std::vector<std::string>(argv + 1, argv + argc));
}
