// Option bits of TGIFImage::OptimizeImage: passes that make an animation smaller without
// changing what it shows.
#pragma once

namespace quorvix {

// Crops transparent frames to their visible pixels and deletes frames left without any.
inline constexpr unsigned ooCrop = 1u << 0;
// Makes the pixels of a frame that repeat what the frame below shows transparent.
inline constexpr unsigned ooMerge = 1u << 1;
// Drops transparency nobody uses, needless disposals and extensions, and empty frames.
inline constexpr unsigned ooCleanup = 1u << 2;
// Reorders the global and local colour tables by use, dropping unused entries.
inline constexpr unsigned ooColorMap = 1u << 3;
// Colour reduction; refused with "Invalid reduction method" when the image's method needs a
// palette given by the caller.
inline constexpr unsigned ooReduceColors = 1u << 4;
inline constexpr unsigned ooAll = ooCrop | ooMerge | ooCleanup | ooColorMap | ooReduceColors;

} // namespace quorvix
