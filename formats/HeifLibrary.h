// libheif, opened at its first use instead of at process start: loading it registers its codecs
// and sets up the HEVC decoder's tables, some milliseconds that a run without a HEIF file (or
// `-h`) should not pay. The reader and the writer call libheif through the table below.
#pragma once

#include <libheif/heif.h>

#include "platform/LazyLibrary.h"

namespace quorvix {

#define QUORVIX_HEIF_FUNCTIONS(X)                                                                                   \
    X(heif_check_filetype) X(heif_init) X(heif_context_alloc) X(heif_context_free)                                  \
    X(heif_context_set_maximum_image_size_limit) X(heif_context_read_from_memory_without_copy)                      \
    X(heif_context_get_primary_image_handle) X(heif_image_handle_release) X(heif_image_handle_get_width)            \
    X(heif_image_handle_get_height) X(heif_image_handle_get_ispe_width) X(heif_image_handle_get_ispe_height)        \
    X(heif_image_handle_has_alpha_channel) X(heif_image_handle_is_premultiplied_alpha)                              \
    X(heif_image_handle_get_luma_bits_per_pixel) X(heif_image_handle_get_chroma_bits_per_pixel)                     \
    X(heif_image_handle_get_color_profile_type) X(heif_image_handle_get_raw_color_profile_size)                     \
    X(heif_image_handle_get_raw_color_profile) X(heif_image_handle_get_number_of_metadata_blocks)                   \
    X(heif_image_handle_get_list_of_metadata_block_IDs) X(heif_image_handle_get_metadata_type)                      \
    X(heif_image_handle_get_metadata_content_type) X(heif_image_handle_get_metadata_size)                           \
    X(heif_image_handle_get_metadata) X(heif_decoding_options_alloc) X(heif_decoding_options_free)                  \
    X(heif_decode_image) X(heif_image_release) X(heif_image_get_plane_readonly) X(heif_image_get_plane)             \
    X(heif_image_get_width) X(heif_image_get_height) X(heif_image_get_bits_per_pixel_range) X(heif_image_create)    \
    X(heif_image_add_plane) X(heif_image_set_raw_color_profile) X(heif_have_encoder_for_format)                     \
    X(heif_context_get_encoder_for_format) X(heif_encoder_release) X(heif_encoder_set_logging_level)                \
    X(heif_encoder_set_lossy_quality) X(heif_encoding_options_alloc) X(heif_encoding_options_free)                  \
    X(heif_context_encode_image) X(heif_context_add_exif_metadata) X(heif_context_add_XMP_metadata)                 \
    X(heif_context_write)

// One pointer for each libheif function used, named as the function.
struct THeifLibrary {
    QUORVIX_LIBRARY_TABLE(QUORVIX_HEIF_FUNCTIONS)
};

// libheif's functions, the library opened on the first call; nullptr when it cannot be opened or
// lacks one of them (the answer is kept). Safe to call from any thread.
const THeifLibrary* HeifLibrary();

} // namespace quorvix
