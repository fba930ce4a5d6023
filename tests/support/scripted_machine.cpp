#include "tests/support/scripted_machine.h"
