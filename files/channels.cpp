#include "files/channels.h"
