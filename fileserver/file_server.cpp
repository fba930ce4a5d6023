#include "fileserver/file_server.h"
