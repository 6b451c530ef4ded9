/* Baseline for the JPEG -> BMP benchmark: decode with libjpeg straight into BGR rows and write a
 * 24-bit bottom-up Windows BMP. Usage: plain_jpeg_to_bmp IN.jpg OUT.bmp */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

/* pub comes first, so the err pointer that libjpeg passes around can be cast back to this struct
   to reach jump. */
struct error_mgr {
    struct jpeg_error_mgr pub;
    jmp_buf jump;
};

/* Takes the place of libjpeg's default error exit, which ends the process: it prints the message,
   then longjmps to main's setjmp so the decoder, buffer and file are released. */
static void error_exit(j_common_ptr cinfo) {
    struct error_mgr *err = (struct error_mgr *)cinfo->err;
    (*cinfo->err->output_message)(cinfo);
    longjmp(err->jump, 1);
}

/* Stores v little-endian in the given number of bytes, as BMP fields need; v 54 with 4 bytes gives
   36 00 00 00. */
static void put_le(unsigned char *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.jpg OUT.bmp\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    struct jpeg_decompress_struct cinfo;
    struct error_mgr err;
    /* volatile keeps the pointer set by calloc valid after longjmp; it stays NULL until then, so
       an early error frees nothing. */
    unsigned char *volatile pixels = NULL;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(pixels);
        fclose(in);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    /* The decoder writes B, G, R, the byte order of 24-bit BMP pixels, so rows need no swapping. */
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);

    const size_t width = cinfo.output_width, height = cinfo.output_height;
    /* Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16. */
    const size_t stride = (width * 3 + 3) & ~(size_t)3;
    pixels = calloc(height, stride);
    if (!pixels) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    /* BMP rows run bottom-up: decode row y into row height-1-y of the buffer. */
    while (cinfo.output_scanline < height) {
        JSAMPROW rows[16];
        const size_t first = cinfo.output_scanline;
        /* At most 16 rows go to each call; output_scanline is read again on each pass because
           libjpeg may return fewer rows than asked. */
        size_t n = height - first < 16 ? height - first : 16;
        for (size_t i = 0; i < n; ++i) rows[i] = pixels + (height - 1 - (first + i)) * stride;
        jpeg_read_scanlines(&cinfo, rows, (JDIMENSION)n);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(in);

    unsigned char header[54];
    memset(header, 0, sizeof header);
    const uint32_t imageBytes = (uint32_t)(stride * height);
    header[0] = 'B';
    header[1] = 'M';
    /* File size at 2, pixel offset 54 at 10 and header size 40 at 14, then the width, a positive
       height for bottom-up rows, one plane and 24 bits; compression stays 0. */
    put_le(header + 2, 54 + imageBytes, 4);
    put_le(header + 10, 54, 4);
    put_le(header + 14, 40, 4);
    put_le(header + 18, (uint32_t)width, 4);
    put_le(header + 22, (uint32_t)height, 4);
    put_le(header + 26, 1, 2);
    put_le(header + 28, 24, 2);
    put_le(header + 34, imageBytes, 4);
    FILE *out = fopen(argv[2], "wb");
    if (!out || fwrite(header, 1, sizeof header, out) != sizeof header ||
        fwrite(pixels, 1, imageBytes, out) != imageBytes || fclose(out) != 0) {
        perror(argv[2]);
        free(pixels);
        return 1;
    }
    free(pixels);
    return 0;
}
