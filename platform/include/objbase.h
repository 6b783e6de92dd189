// COM: the base services (combaseapi.h).
#pragma once

#include "combaseapi.h"
