#include "foundation/types.h"
#include "platform/url/session.h"  // reverse: foundation above nothing
