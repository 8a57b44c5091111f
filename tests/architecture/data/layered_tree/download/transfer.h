#pragma once
#include "release/manifest.h"
