// Output writers chosen by the output file's extension (exact, with case).
#pragma once

#include <functional>
#include <string>

#include "platform/Bitmap.h"

namespace quorvix {

// Writes bitmap to path in the writer's format; errors are raised. The bitmap may be changed
// (the PNG writer first makes it 24-bit).
using OutputWriter = void (*)(TBitmap& bitmap, const std::string& path);

// Writer for the extension (".bmp", ".gif", ".jpg", ".jpeg", ".png"), or nullptr when the
// extension has no writer.
OutputWriter FindOutputWriter(const std::string& extension);

void WriteBmpFile(TBitmap& bitmap, const std::string& path);
void WriteJpegFile(TBitmap& bitmap, const std::string& path);
void WritePngFile(TBitmap& bitmap, const std::string& path);
void WriteGifFile(TBitmap& bitmap, const std::string& path);

// Replaces the file at path only once it is complete: write fills a new temporary file in the
// same directory, which is then flushed to disk and renamed over path (the file a symbolic link
// names is replaced, not the link). An existing file's permission bits are kept; a new file gets
// 0666 less the umask. When write raises, the temporary file is removed and path is untouched.
void ReplaceFileWith(const std::string& path, const std::function<void(const std::string& tempPath)>& write);

} // namespace quorvix
