// ARGS: prints the argument count and each argument in brackets, so that a
// test can see what the start-up made of the command tail and the program's
// path.
#include <stddef.h>
#include <stdint.h>

#include "crt/format_output.h"
#include "crt/process_exit.h"

int main(int argc, char** argv) {
    crt::print("%d", argc);
    for (int i = 0; i < argc; ++i) crt::print(" [%s]", argv[i]);
    crt::print("\n");
    crt::dos_exit(argv[argc] == nullptr ? 0 : 2);
}
