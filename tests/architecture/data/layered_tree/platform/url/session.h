#pragma once
#include "foundation/types.h"
