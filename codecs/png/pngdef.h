// libpng declarations and the binding's safe access to the library.
#pragma once

#include <png.h>

#include "PngLibrary.h"
