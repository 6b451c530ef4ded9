/* The converter's jobs done with plain libjpeg and libpng, as the baseline of the benchmark:
 *   plain_convert png  in.jpg out.png   decode, write 8-bit RGB PNG at level 9, filters sub/up/average
 *   plain_convert jpeg in.jpg out.jpg   decode, encode at quality 90 with libjpeg's defaults
 *   plain_convert bmp8 in.jpg out.bmp   decode, encode at quality 100 in memory, decode again with
 *                                       the two-pass 236-colour quantiser and Floyd-Steinberg
 *                                       dithering, write an 8-bit BMP
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>

/* pixels holds width*height*channels bytes; after reduce_to_236, channels is 1 and each byte
   indexes palette, whose rows are the R, G and B parts, with colours counting the valid entries. */
struct picture {
    unsigned width, height, channels;
    unsigned char *pixels; /* rows top first, no padding */
    int colours;
    JSAMPLE palette[3][256];
};

/* Ends the process with status 1 at once; open files and buffers are left to process exit. */
static void fail(const char *what) {
    fprintf(stderr, "plain_convert: %s\n", what);
    exit(1);
}

/* The buffer can only be sized once jpeg_start_decompress has set the output size; each scanline
   is read straight into its place in the packed buffer. */
static void decode(struct jpeg_decompress_struct *d, struct picture *p) {
    jpeg_read_header(d, TRUE);
    jpeg_start_decompress(d);
    p->width = d->output_width;
    p->height = d->output_height;
    p->channels = d->output_components;
    p->pixels = malloc((size_t)p->width * p->height * p->channels);
    if (!p->pixels) fail("out of memory");
    while (d->output_scanline < d->output_height) {
        JSAMPROW row = p->pixels + (size_t)d->output_scanline * p->width * p->channels;
        jpeg_read_scanlines(d, &row, 1);
    }
    jpeg_finish_decompress(d);
}

/* Uses libjpeg's standard error manager, whose error exit ends the process on a damaged file. */
static void read_jpeg_file(const char *path, struct picture *p) {
    FILE *f = fopen(path, "rb");
    if (!f) fail("cannot open input");
    struct jpeg_decompress_struct d;
    struct jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    decode(&d, p);
    jpeg_destroy_decompress(&d);
    fclose(f);
}

/* Expects 3 RGB bytes per pixel, which main checks; jpeg_set_defaults reads in_color_space, so it
   must come after it, and TRUE keeps the quantisation tables baseline. */
static void encode(struct jpeg_compress_struct *c, const struct picture *p, int quality) {
    c->image_width = p->width;
    c->image_height = p->height;
    c->input_components = 3;
    c->in_color_space = JCS_RGB;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, quality, TRUE);
    jpeg_start_compress(c, TRUE);
    while (c->next_scanline < c->image_height) {
        JSAMPROW row = p->pixels + (size_t)c->next_scanline * p->width * 3;
        jpeg_write_scanlines(c, &row, 1);
    }
    jpeg_finish_compress(c);
}

static void write_jpeg_file(const char *path, const struct picture *p) {
    FILE *f = fopen(path, "wb");
    if (!f) fail("cannot create output");
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    encode(&c, p, 90);
    jpeg_destroy_compress(&c);
    fclose(f);
}

static void write_png_file(const char *path, const struct picture *p) {
    FILE *f = fopen(path, "wb");
    if (!f) fail("cannot create output");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    /* png and info are tested before setjmp, so png_jmpbuf never sees NULL; a later libpng error
       jumps back here and exits. */
    if (!png || !info || setjmp(png_jmpbuf(png))) fail("libpng error");
    png_init_io(png, f);
    png_set_IHDR(png, info, p->width, p->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_set_compression_level(png, 9);
    /* These are set after the info is written but before any row, so they apply to all image data;
       libpng chooses among sub, up and average for each row. */
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG);
    for (unsigned y = 0; y < p->height; ++y) png_write_row(png, p->pixels + (size_t)y * p->width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

/* Little-endian, as BMP fields are stored. */
static void put16(FILE *f, unsigned v) { fputc(v & 255, f); fputc((v >> 8) & 255, f); }
static void put32(FILE *f, unsigned v) { put16(f, v & 0xFFFF); put16(f, v >> 16); }

static void write_bmp8_file(const char *path, const struct picture *p) {
    FILE *f = fopen(path, "wb");
    if (!f) fail("cannot create output");
    /* 8-bit rows are padded to 4 bytes: width 10 gives stride 12. */
    const unsigned stride = (p->width + 3) & ~3u;
    const unsigned table = 4u * (unsigned)p->colours;
    /* Each palette entry takes four bytes, so with 236 colours the pixels start at 14 + 40 + 944 =
       998. */
    const unsigned offset = 14 + 40 + table;
    fputc('B', f); fputc('M', f);
    put32(f, offset + stride * p->height); put32(f, 0); put32(f, offset);
    put32(f, 40); put32(f, p->width); put32(f, p->height); put16(f, 1); put16(f, 8);
    /* No compression, then the image size and zero resolution. */
    put32(f, 0); put32(f, stride * p->height); put32(f, 0); put32(f, 0);
    /* Colours used, then 0 important colours, which BMP reads as all of them. */
    put32(f, (unsigned)p->colours); put32(f, 0);
    for (int i = 0; i < p->colours; ++i) {
        /* Palette entries are written B, G, R, reserved. */
        fputc(p->palette[2][i], f); fputc(p->palette[1][i], f); fputc(p->palette[0][i], f); fputc(0, f);
    }
    unsigned char *row = calloc(stride, 1);
    /* Rows are written last first because a positive height means bottom-up; calloc leaves the
       padding zero. */
    for (unsigned y = p->height; y-- > 0;) {
        memcpy(row, p->pixels + (size_t)y * p->width, p->width);
        fwrite(row, 1, stride, f);
    }
    free(row);
    fclose(f);
}

/* Encodes to an in-memory JPEG at quality 100 only to decode it again through libjpeg's colour
   quantiser, which works during decompression; the RGB pixels give way to one index byte each. */
static void reduce_to_236(struct picture *p) {
    unsigned char *buffer = NULL;
    unsigned long size = 0;
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    /* jpeg_mem_dest allocates buffer and sets size; the buffer is freed at the end. */
    jpeg_mem_dest(&c, &buffer, &size);
    encode(&c, p, 100);
    jpeg_destroy_compress(&c);
    free(p->pixels);

    struct jpeg_decompress_struct d;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buffer, size);
    jpeg_read_header(&d, TRUE);
    d.quantize_colors = TRUE;
    d.desired_number_of_colors = 236;
    d.two_pass_quantize = TRUE;
    d.dither_mode = JDITHER_FS;
    jpeg_start_decompress(&d);
    p->width = d.output_width;
    p->height = d.output_height;
    p->channels = 1;
    p->pixels = malloc((size_t)p->width * p->height);
    if (!p->pixels) fail("out of memory");
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = p->pixels + (size_t)d.output_scanline * p->width;
        jpeg_read_scanlines(&d, &row, 1);
    }
    /* This can be fewer than 236 for pictures with few colours. */
    p->colours = d.actual_number_of_colors;
    /* Copied before the decompressor is destroyed, since colormap lives in its memory. */
    for (int k = 0; k < 3; ++k) memcpy(p->palette[k], d.colormap[k], (size_t)p->colours);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    free(buffer);
}

int main(int argc, char **argv) {
    if (argc != 4) fail("usage: plain_convert png|jpeg|bmp8 in.jpg out");
    struct picture p = {0};
    read_jpeg_file(argv[2], &p);
    /* A grayscale JPEG decodes to one channel, and every job needs three. */
    if (p.channels != 3) fail("colour JPEG expected");
    if (strcmp(argv[1], "png") == 0)
        write_png_file(argv[3], &p);
    else if (strcmp(argv[1], "jpeg") == 0)
        write_jpeg_file(argv[3], &p);
    else if (strcmp(argv[1], "bmp8") == 0) {
        reduce_to_236(&p);
        write_bmp8_file(argv[3], &p);
    } else
        fail("unknown job");
    free(p.pixels);
    return 0;
}
