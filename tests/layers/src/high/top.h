#pragma once
#include "low/base.h"
#include "local.h"
