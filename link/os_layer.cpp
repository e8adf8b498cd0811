#include "link/os_layer.h"
