#pragma once

#include "c2pa/utils/uuid.hpp"
