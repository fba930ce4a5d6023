#include "workstation/process.h"

#include <cstdio>
#include <cstdlib>

namespace ws {

ws::Machine& process_machine() {
    std::fprintf(stderr, "no workstation is available in this build\n");
    std::abort();
}

}  // namespace ws
