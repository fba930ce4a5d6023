// The name this process's messages go under: the program's file name as it
// was started (kestor, mundivel, nwstation...).
#ifndef NW_WORLD_PROGRAM_NAME_H
#define NW_WORLD_PROGRAM_NAME_H

namespace nwworld {

const char* program_name();

}  // namespace nwworld

#endif
