#pragma once
#include "platform/url/session.h"
#include "foundation/types.h"
