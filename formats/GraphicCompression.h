// The decoder interface and the run-length decoders.
#pragma once

#include "formats/Decoder.h"
#include "formats/RunLengthDecoders.h"
