#include "download/transfer.h"
#include "engine/archive/archive.h"
