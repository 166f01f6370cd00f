#include "../low/base.h"
#include "testing/helper.h"
#include "other/x.h"
