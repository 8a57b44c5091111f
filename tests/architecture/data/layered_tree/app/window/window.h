#pragma once
#include "engine/archive/archive.h"
#include "tests/support/helper.h"
#include <QWidget>
