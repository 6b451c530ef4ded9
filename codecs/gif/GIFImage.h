// The GIF codec: the graphic class TGIFImage with its object model, GIF reading and writing,
// colour reduction, dithering, bitmap import, frame rendering and the animation painter.
#pragma once

#include "ColorLookup.h"
#include "ColorQuantizer.h"
#include "ColorReduction.h"
#include "DibAccess.h"
#include "GifBitmapCopy.h"
#include "Ditherers.h"
#include "GifColorMap.h"
#include "GifEncoders.h"
#include "GifExtensions.h"
#include "GifGraphic.h"
#include "GifItems.h"
#include "GifLists.h"
#include "GifLzwDecoder.h"
#include "GifOptimize.h"
#include "GifPaintQueue.h"
#include "GifPainter.h"
#include "GifSubBlockWriter.h"
#include "GifSubImage.h"
#include "GifTypes.h"
