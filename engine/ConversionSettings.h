// Run settings of one converter run, filled from the command line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace quorvix {

struct ConversionSettings {
    std::string InputFile;
    std::string OutputFile;
    std::int32_t TargetWidth = -1;
    std::int32_t TargetHeight = -1;
    std::int32_t ScalePercent = -1;
    bool ScaleByPercent = false;
    bool Stretch = false;
    bool CutExtend = false;
    bool Proportional = false;
    bool Overwrite = false;
    bool OutputExists = false;
    bool Rotate = false;
    std::int32_t Angle = -1;
    std::string Effects;
    std::string ColorText;
    TColor FillColor = 0;
    bool DeleteInput = false;
    bool ChangeBitDepth = false;
    std::int32_t BitDepth = 24;
};

} // namespace quorvix
