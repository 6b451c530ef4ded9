// libjxl and its thread pool, opened at their first use instead of at process start: libjxl pulls
// in libhwy, whose start-up takes about as long as a whole small conversion, which a run without
// a JPEG XL file should not pay. The reader and the writer call them through the table below.
#pragma once

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include "platform/LazyLibrary.h"

namespace quorvix {

#define QUORVIX_JXL_FUNCTIONS(X)                                                                                    \
    X(JxlDecoderCreate) X(JxlDecoderDestroy) X(JxlDecoderSubscribeEvents) X(JxlDecoderSetParallelRunner)            \
    X(JxlDecoderSetDecompressBoxes) X(JxlDecoderSetUnpremultiplyAlpha) X(JxlDecoderSetInput)                        \
    X(JxlDecoderCloseInput) X(JxlDecoderProcessInput) X(JxlDecoderGetBasicInfo) X(JxlDecoderImageOutBufferSize)     \
    X(JxlDecoderSetImageOutBuffer) X(JxlDecoderFlushImage) X(JxlDecoderGetColorAsEncodedProfile)                    \
    X(JxlDecoderGetICCProfileSize) X(JxlDecoderGetColorAsICCProfile) X(JxlDecoderGetBoxType)                        \
    X(JxlDecoderSetBoxBuffer) X(JxlDecoderReleaseBoxBuffer) X(JxlEncoderCreate) X(JxlEncoderDestroy)                \
    X(JxlEncoderSetParallelRunner) X(JxlEncoderInitBasicInfo) X(JxlEncoderSetBasicInfo) X(JxlEncoderSetICCProfile)  \
    X(JxlColorEncodingSetToSRGB) X(JxlEncoderSetColorEncoding) X(JxlEncoderFrameSettingsCreate)                     \
    X(JxlEncoderSetFrameLossless) X(JxlEncoderSetFrameDistance) X(JxlEncoderAddImageFrame) X(JxlEncoderCloseInput)  \
    X(JxlEncoderProcessOutput) X(JxlEncoderGetError) X(JxlThreadParallelRunner) X(JxlThreadParallelRunnerCreate)    \
    X(JxlThreadParallelRunnerDestroy) X(JxlThreadParallelRunnerDefaultNumWorkerThreads)

// One pointer for each libjxl and libjxl_threads function used, named as the function.
struct TJxlLibrary {
    QUORVIX_LIBRARY_TABLE(QUORVIX_JXL_FUNCTIONS)
};

// The functions, both libraries opened on the first call; nullptr when one cannot be opened or
// lacks one of them (the answer is kept). Safe to call from any thread.
const TJxlLibrary* JxlLibrary();

} // namespace quorvix
