#include "navmath/coords.h"
