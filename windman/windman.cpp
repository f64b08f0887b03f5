#include "windman/windman.h"
