#pragma once
#include "app/window/window.h"
