// The colour manager and the pixel schemes it converts.
#pragma once

#include "formats/ColorManager.h"
#include "formats/ImageProperties.h"
